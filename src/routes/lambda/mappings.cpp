// The event source mapping branch of the Lambda endpoint: its route table and handlers.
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

AwsResponse LambdaEndpoint::route_mappings(const AwsRequest& request,
                                           const std::vector<std::string>& rest) const {
    const auto& method = request.method;
    const auto& region = request.region.name();
    if (rest.empty() && method == "POST") {
        const auto body = decode::JsonBody::parse(request.body.view());
        const auto created = mappings().create(region, mapping_json::new_mapping(body));
        return reply_.success(202, request.request_id, mapping_json::mapping(created));
    }
    if (rest.empty() && method == "GET") return list_mappings(request);
    if (rest.size() == 1 && method == "GET") {
        return reply_.success(200, request.request_id,
                              mapping_json::mapping(mappings().get(region, rest[0])));
    }
    if (rest.size() == 1 && method == "PUT") return update_mapping(request, rest[0]);
    if (rest.size() == 1 && method == "DELETE") {
        return reply_.success(202, request.request_id,
                              mapping_json::mapping(mappings().delete_mapping(region, rest[0])));
    }
    throw unknown(request);
}

AwsResponse LambdaEndpoint::list_mappings(const AwsRequest& request) const {
    const auto page = mappings().list(request.region.name(), mapping_json::query(request));
    return reply_.success(200, request.request_id, mapping_json::page(page));
}

AwsResponse LambdaEndpoint::update_mapping(const AwsRequest& request, std::string_view uuid) const {
    const auto body = decode::JsonBody::parse(request.body.view());
    const auto changed = mappings().update(request.region.name(), uuid, mapping_json::change(body));
    return reply_.success(202, request.request_id, mapping_json::mapping(changed));
}

}  // namespace quoravin::routes::lambda
