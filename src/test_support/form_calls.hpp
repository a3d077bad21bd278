// Test helper for the endpoints of the query protocol: a form-encoded call as the gateway hands
// it over. Included only by tests; stateless.
#pragma once

#include <string>
#include <utility>

#include "models/request.hpp"

namespace quoravin::test_support {

// A POST "/" with the query string `query`, the body `body` of `content_type` and the request id
// "req-1"; no region (the caller sets one where the reply depends on it).
inline AwsRequest form_call(std::string body, models::request::Pairs query = {},
                            std::string content_type = "application/x-www-form-urlencoded") {
    AwsRequest request;
    request.method = "POST";
    request.path = "/";
    request.query = std::move(query);
    request.body = std::move(body);
    request.request_id = "req-1";
    request.headers["content-type"] = std::move(content_type);
    return request;
}

}  // namespace quoravin::test_support
