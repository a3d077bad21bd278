#include "models/endpoint.hpp"

#include "models/request_parameters.hpp"

namespace quoravin::models::endpoint {

bool Endpoint::handles_host(std::string_view) const { return false; }

PermissionTargets Endpoint::permission_targets(const AwsRequest&) const { return std::nullopt; }

authorization::ResourceAuthorization Endpoint::authorization(const AwsRequest&,
                                                            std::string_view,
                                                            std::string_view) const {
    return {};
}

void Endpoint::request_finished(const AwsRequest&, const AwsResponse&) const {}

models::request::Protocol Endpoint::protocol(const AwsRequest& request) const {
    return models::request::request_protocol(request);
}

void Endpoint::prepare_request(AwsRequest&) const {}

bool Endpoint::streams(const AwsRequest&) const { return false; }

models::body_stream::StreamReply Endpoint::respond_stream(
    AwsRequest request, models::body_stream::BodyReader&,
    std::unique_ptr<models::chunk_signature::ChunkSignature>) const {
    // The body is dropped unread; an endpoint that streams serves it itself.
    return models::body_stream::StreamReply::buffered(respond(std::move(request)));
}

}  // namespace quoravin::models::endpoint
