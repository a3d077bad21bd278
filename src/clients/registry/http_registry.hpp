// HttpRegistry: the Registry over the Docker Registry HTTP API V2 of the local registry, with
// libcurl. One connection cache serves every request; no request has a time limit, none is
// retried, no redirect is followed and no proxy is used. Immutable once built and safe to share
// between threads.
//
// Repository paths and references go into the request path only when they keep to the
// registry's name grammar (lower-case path components joined by "/", a tag, or a digest
// "algorithm:hex"); anything else is refused with a ClientError before a request is sent, so no
// input can change the path or add a query. Transport failures, unreadable or undecodable answers
// throw ClientError "registry request failed: …"; an unexpected status throws ClientError
// "registry answered <status> <reason>: <body>".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/registry/registry.hpp"

namespace quoravin::clients::registry {

// The readers of the registry's answers, pure and never touching the network.
// The tags of a "tags/list" body that pass ImageTag::parse, in order; a body that is not JSON
// throws ClientError "registry request failed: …", any other shape gives none.
std::vector<ImageTag> read_tags(std::string_view body);
// The media type of a content-type value: the part before ";", without surrounding blanks.
std::string media_type_of(std::string_view content_type);
// A refused upload: the code and message of the first of the body's "errors", else "UNKNOWN"
// and the body.
Rejected rejection(const std::string& body);

class HttpRegistry final : public Registry {
  public:
    // `base` is the registry's address, such as "http://127.0.0.1:5000"; trailing "/" are
    // dropped. With `socket`, every request goes over that unix socket instead, `base` naming
    // only the host the requests carry. Throws ClientError "cannot build HTTP client: …" when
    // libcurl cannot be set up.
    explicit HttpRegistry(std::string base, std::string socket = {});
    ~HttpRegistry() override;
    HttpRegistry(const HttpRegistry&) = delete;
    HttpRegistry& operator=(const HttpRegistry&) = delete;

    const std::string& base() const { return base_; }

    std::vector<ImageTag> tags(const std::string& repository) const override;
    std::optional<Manifest> manifest(const std::string& repository,
                                     const std::string& reference) const override;
    ManifestWrite put_manifest(const std::string& repository, const std::string& reference,
                               const std::string& media_type,
                               std::string_view bytes) const override;
    void delete_manifest(const std::string& repository, const ImageDigest& digest) const override;

  private:
    struct Shared;
    std::string base_;
    std::string socket_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace quoravin::clients::registry
