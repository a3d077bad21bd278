// What the tests that drive a whole DynamoDB endpoint share: one JSON call sent the way a client
// sends it, answered as "status body" text. Stateless.
#pragma once

#include <string>
#include <utility>

#include "models/region.hpp"
#include "models/request.hpp"
#include "routes/dynamodb/dynamodb_endpoint.hpp"

namespace quoravin::routes::dynamodb::endpoint_test {

// "status body" of `operation` with `body`, sent to `endpoint` in `region`.
inline std::string call(const DynamoDbEndpoint& endpoint, const std::string& operation,
                        const std::string& body, const models::region::Region& region) {
    AwsRequest request;
    request.method = "POST";
    request.path = "/";
    request.request_id = "rid";
    request.region = region;
    request.headers["x-amz-target"] = "DynamoDB_20120810." + operation;
    request.body = Body(body);
    const auto reply = endpoint.respond(std::move(request));
    return std::to_string(reply.status) + " " + std::string(reply.body.view());
}

}  // namespace quoravin::routes::dynamodb::endpoint_test
