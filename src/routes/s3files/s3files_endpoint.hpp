// S3FilesEndpoint: the S3 Files request layer over REST-JSON. Each call is decoded once by the
// S3-family codec (routes/s3files/decoding.hpp), decoded into its operation's input and run
// through the operation table (requests.hpp), and answered in the shape of the operation's
// output; errors come as REST-JSON error documents. Keeps no state of its own; safe for
// concurrent requests.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::s3files {
class FileStore;
}

namespace quoravin::routes::s3files {

// The reply header that shows a mount target's NFS port, which no output shape carries.
inline constexpr std::string_view nfs_port_header = "x-quoravin-nfs-port";

// The value of that header for `result`: its "localPort" in decimal when it is a non-negative
// JSON integer; none otherwise.
std::optional<std::string> nfs_port(const nlohmann::json& result);

class S3FilesEndpoint final : public protocol::ServiceEndpoint<services::s3files::FileStore,
                                                               models::request::Protocol::Rest> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    // "s3files:" and the operation on the resource the state resolves, and "iam:PassRole" on
    // the role of a CreateFileSystem. Throws the decoding's error, the resolution's (404,
    // "Region mismatch") and "roleArn required".
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    // The file-system policy and tags of the resource; "iam:PassedToService" for the role.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    protocol::reply::RestJsonReply reply_;
};

}  // namespace quoravin::routes::s3files
