// The event source mapping operations of the Lambda endpoint.
#include "routes/lambda/decode.hpp"
#include "routes/lambda/lambda_endpoint.hpp"
#include "routes/lambda/mapping_json.hpp"
#include "services/lambda/mappings/service.hpp"

namespace quoravin::routes::lambda {

LambdaEndpoint& LambdaEndpoint::with_mappings(
    std::shared_ptr<services::lambda::mappings::EventSourceMappings> mappings) {
    mappings_ = std::move(mappings);
    return *this;
}

services::lambda::mappings::EventSourceMappings& LambdaEndpoint::mappings() const {
    if (!mappings_) {
        throw AwsError("InternalFailure", "The event source mapping service is not attached", 500);
    }
    return *mappings_;
}

AwsResponse LambdaEndpoint::create_mapping(const AwsRequest& request, const Path&) const {
    const auto body = decode::JsonBody::parse(request.body.view());
    const auto created = mappings().create(request.region.name(), mapping_json::new_mapping(body));
    return reply_.success(202, request.request_id, mapping_json::mapping(created));
}

AwsResponse LambdaEndpoint::get_mapping(const AwsRequest& request, const Path& path) const {
    return reply_.success(
        200, request.request_id,
        mapping_json::mapping(mappings().get(request.region.name(), path.at("UUID"))));
}

AwsResponse LambdaEndpoint::delete_mapping(const AwsRequest& request, const Path& path) const {
    return reply_.success(
        202, request.request_id,
        mapping_json::mapping(mappings().delete_mapping(request.region.name(), path.at("UUID"))));
}

AwsResponse LambdaEndpoint::list_mappings(const AwsRequest& request, const Path&) const {
    const auto page = mappings().list(request.region.name(), mapping_json::query(request));
    return reply_.success(200, request.request_id, mapping_json::page(page));
}

AwsResponse LambdaEndpoint::update_mapping(const AwsRequest& request, const Path& path) const {
    const auto body = decode::JsonBody::parse(request.body.view());
    const auto changed =
        mappings().update(request.region.name(), path.at("UUID"), mapping_json::change(body));
    return reply_.success(202, request.request_id, mapping_json::mapping(changed));
}

}  // namespace quoravin::routes::lambda
