#include "routes/s3files/s3files_endpoint.hpp"

#include "routes/s3family/success.hpp"
#include "routes/s3files/actions.hpp"
#include "routes/s3files/decoding.hpp"
#include "routes/s3files/operations.hpp"
#include "routes/s3files/requests.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"

namespace quoravin::routes::s3files {

std::optional<std::string> nfs_port(const nlohmann::json& result) {
    if (!result.is_object()) return std::nullopt;
    const auto found = result.find("localPort");
    if (found == result.end()) return std::nullopt;
    const auto port = services::s3files::whole_number(*found);
    if (!port) return std::nullopt;
    return std::to_string(*port);
}

models::endpoint::PermissionTargets S3FilesEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto decoding = decoding_of(request);
    const auto& decoded = decoding->get();
    return actions::targets(decoded.operation, resource(*service_, request, decoded.input),
                            decoded.input);
}

models::authorization::ResourceAuthorization S3FilesEndpoint::authorization(
    const AwsRequest& request, std::string_view action, std::string_view resource) const {
    auto out = s3files::authorization(*service_, request, std::string(resource));
    if (action == "iam:PassRole")
        out.context["iam:PassedToService"] = {std::string(actions::passed_to)};
    return out;
}

AwsResponse S3FilesEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "S3 Files request",
        [&] {
            const auto decoding = decoding_of(request);
            if (!decoding->decoded || decoding->decoded->family != operations::service) {
                throw AwsError("ValidationException", "Invalid S3 Files request", 400);
            }
            const auto& decoded = *decoding->decoded;
            auto result = execute(*service_, request, decoded.operation, decoded.input);
            const auto port = nfs_port(result);
            auto reply = s3family::success(request, decoded, std::move(result));
            if (port) reply.with_header(std::string(nfs_port_header), *port);
            return reply;
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::s3files
