// RegistryFront: what answers on the registry's public port. It takes only the Basic
// credentials "AWS:{password}" that GetAuthorizationToken issued and that have not expired,
// decides each registry call as the IAM action ECR maps it to (pull: ecr:BatchGetImage,
// ecr:GetDownloadUrlForLayer; push: ecr:BatchCheckLayerAvailability, ecr:InitiateLayerUpload,
// ecr:UploadLayerPart, ecr:CompleteLayerUpload, ecr:PutImage; ecr:ListImages,
// ecr:BatchDeleteImage) for the credential's principal on the repository's ARN (the endpoint's
// authorization hook adding the repository's policy), and passes
// what it allows to the registry container's socket, bodies streamed both ways. The server's
// own credentials for the engine's pulls (Ecr::engine_pull_password) read images without an
// IAM decision and may do nothing else. The registry is sent the path as decided and the
// query encoded anew from the parameters read here, never a form body. Built
// once at assembly; safe from any serving thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/object_access.hpp"
#include "routes/server/message.hpp"

namespace quoravin::services::ecr {
class Ecr;
}

namespace quoravin::routes::ecr::front {

// What a registry request asks, read from its method, path and query alone.
struct RegistryCall {
    enum class Kind { Ping, Repository, Unsupported, Unknown };
    Kind kind = Kind::Unknown;
    std::string region;
    std::string repository;  // the name within the region
    std::string action;      // for Repository: the IAM action
    // A blob mounted from another repository (POST …/blobs/uploads/?mount=…&from=…): its
    // region and name, whose layers are read.
    std::optional<std::pair<std::string, std::string>> mounted_from;
    // The query passed on (Ping and Repository): the parameters as the registry reads them,
    // each encoded anew, so that the registry acts on no name or value read otherwise here.
    std::string query;
};

// Repository names follow ECR's grammar under a region component; a path with "%" or any
// other form is Unknown, so that the repository the registry acts on is the one decided. The
// query is read as the registry's HTTP library reads it: pairs split on "&" only, a pair with
// ";" or a malformed escape dropped, names and values decoded ("+" a blank). An upload start
// with more than one "mount" or "from" is Unsupported; one whose "from" names no repository
// is Unknown.
RegistryCall classify(std::string_view method, std::string_view path, std::string_view query);

class RegistryFront {
  public:
    RegistryFront(std::shared_ptr<const services::ecr::Ecr> ecr, ObjectAccess access,
                  std::shared_ptr<const models::endpoint::Endpoint> endpoint,
                  std::chrono::milliseconds io_limit = std::chrono::seconds(60));

    // 401 "UNAUTHORIZED" with a Basic challenge without valid credentials, 403 "DENIED" for
    // a call the principal (or the engine's pull credential) may not make, 404/405 for what ECR's
    // registry does not serve (405 too for a body the registry might read as form parameters;
    // a request without a body holds none),
    // 502 when the registry container cannot be reached; else the registry's answer.
    server::HttpResponse respond(server::HttpRequest& request) const;

  private:
    server::HttpResponse pass(server::HttpRequest& request, std::string_view query) const;

    std::shared_ptr<const services::ecr::Ecr> ecr_;
    ObjectAccess access_;
    std::shared_ptr<const models::endpoint::Endpoint> endpoint_;
    std::chrono::milliseconds io_limit_;
};

}  // namespace quoravin::routes::ecr::front
