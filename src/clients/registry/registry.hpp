// Registry: the seam through which ECR lists a repository's tags and reads, stores and deletes
// manifests in the local image registry. Implementations are shared by reference counting and
// safe to call from many threads at once. A missing repository or manifest is a result (an empty
// list, no manifest, a deletion already done); a refused upload is a result (`Rejected`); every
// other failure throws ClientError.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/ecr/digest.hpp"
#include "models/ecr/names.hpp"
#include "models/ecr/records.hpp"

namespace quoravin::clients::registry {

using models::ecr::ImageDigest;
using models::ecr::ImageTag;
using models::ecr::Manifest;

// The upload was stored; the digest is that of the bytes sent.
struct Stored {
    std::string digest;  // "sha256:" form
};

// The registry refused the upload: its error code ("UNKNOWN" when it named none) and message.
struct Rejected {
    std::string code;
    std::string message;
};

using ManifestWrite = std::variant<Stored, Rejected>;

class Registry {
  public:
    virtual ~Registry() = default;

    // The repository's tags that pass ImageTag::parse, in the registry's order; empty when the
    // registry has no such repository.
    virtual std::vector<ImageTag> tags(const std::string& repository) const = 0;
    // The manifest a tag or digest names, or nothing when the registry does not have it. Its
    // digest is computed from the body received.
    virtual std::optional<Manifest> manifest(const std::string& repository,
                                             const std::string& reference) const = 0;
    // Stores `bytes` under a tag or digest, sent with `media_type` as their content type.
    virtual ManifestWrite put_manifest(const std::string& repository, const std::string& reference,
                                       const std::string& media_type,
                                       std::string_view bytes) const = 0;
    // Deletes the manifest of `digest`; one already absent counts as deleted.
    virtual void delete_manifest(const std::string& repository,
                                 const ImageDigest& digest) const = 0;
};

using RegistryHandle = std::shared_ptr<const Registry>;

}  // namespace quoravin::clients::registry
