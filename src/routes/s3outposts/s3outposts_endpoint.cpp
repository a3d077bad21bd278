#include "routes/s3outposts/s3outposts_endpoint.hpp"

#include <utility>

#include "routes/protocol/reply.hpp"
#include "routes/s3control/table.hpp"
#include "routes/s3family/codec.hpp"
#include "routes/s3family/success.hpp"
#include "routes/s3outposts/actions.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3outposts {

namespace {

AwsError data_plane_unavailable() {
    return AwsError("NotImplemented", "Outposts data-plane provider unavailable", 501);
}

}  // namespace

bool endpoint_api(const AwsRequest& request) { return request.path.starts_with("/S3Outposts/"); }

AwsResponse control_error(const AwsError& error, const AwsRequest& request) {
    std::string code = error.code;
    if (code == "NotFound") code = "ResourceNotFoundException";
    if (code == "AccessDenied") code = "AccessDeniedException";
    if (code == "InvalidRequest") code = "ValidationException";
    static const protocol::reply::RestJsonReply reply;
    return reply.error(AwsError(std::move(code), error.message, error.status), request.request_id);
}

S3OutpostsEndpoint::S3OutpostsEndpoint(std::shared_ptr<services::s3control::S3Control> control)
    : control_(std::move(control)) {}

S3OutpostsEndpoint& S3OutpostsEndpoint::with_data_endpoint(
    std::shared_ptr<models::endpoint::Endpoint> data) {
    data_ = std::move(data);
    return *this;
}

const models::endpoint::Endpoint* S3OutpostsEndpoint::data_for(const AwsRequest& request) const {
    return endpoint_api(request) ? nullptr : data_.get();
}

bool S3OutpostsEndpoint::handles_host(std::string_view host) const {
    return data_ && data_->handles_host(host);
}

std::optional<std::vector<models::endpoint::PermissionTarget>>
S3OutpostsEndpoint::permission_targets(const AwsRequest& request) const {
    if (endpoint_api(request)) {
        const auto decoded = s3family::decode(request);
        return operation_targets(decoded.operation, decoded.input, request.region.name(),
                                 control_->account());
    }
    if (!data_) throw data_plane_unavailable();
    return data_->permission_targets(request);
}

models::authorization::ResourceAuthorization S3OutpostsEndpoint::authorization(
    const AwsRequest& request, std::string_view action, std::string_view resource) const {
    // The endpoint API's decision rests on the caller's identity policies alone.
    if (endpoint_api(request)) return {};
    if (!data_) throw data_plane_unavailable();
    return data_->authorization(request, action, resource);
}

void S3OutpostsEndpoint::request_finished(const AwsRequest& request,
                                          const AwsResponse& response) const {
    if (const auto* data = data_for(request)) data->request_finished(request, response);
}

void S3OutpostsEndpoint::prepare_request(AwsRequest& request) const {
    if (const auto* data = data_for(request)) data->prepare_request(request);
}

bool S3OutpostsEndpoint::streams(const AwsRequest& request) const {
    const auto* data = data_for(request);
    return data != nullptr && data->streams(request);
}

models::body_stream::StreamReply S3OutpostsEndpoint::respond_stream(
    AwsRequest request, models::body_stream::BodyReader& body,
    std::unique_ptr<models::chunk_signature::ChunkSignature> chain) const {
    if (const auto* data = data_for(request)) {
        return data->respond_stream(std::move(request), body, std::move(chain));
    }
    return models::body_stream::StreamReply::buffered(respond_api(request));
}

AwsResponse S3OutpostsEndpoint::respond(AwsRequest request) const {
    if (const auto* data = data_for(request)) return data->respond(std::move(request));
    return respond_api(request);
}

AwsResponse S3OutpostsEndpoint::respond_api(const AwsRequest& request) const {
    return models::endpoint::guarded_answer(
        "S3 on Outposts request",
        [&] {
            const auto decoded = s3family::decode(request);
            if (decoded.family != "s3outposts") {
                throw AwsError("InvalidRequest", "Incorrect service family", 400);
            }
            auto output =
                s3control::answer_outposts(control_->components(), std::string(decoded.operation),
                                           decoded.input, request.region.name());
            return s3family::success(request, decoded, std::move(output));
        },
        [&](const AwsError& error) { return control_error(error, request); });
}

}  // namespace quoravin::routes::s3outposts
