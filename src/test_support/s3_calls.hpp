// Test helper: an S3 request as the gateway hands it to the endpoint, from a method, a target
// (path and query) and headers. Included only by tests; stateless.
#pragma once

#include <map>
#include <string>

#include "models/request.hpp"
#include "test_support/s3_requests.hpp"

namespace quoravin::routes::s3::test_calls {

using models::request::AwsRequest;

struct Call {
    std::string method;
    std::string target;  // path and query
    std::map<std::string, std::string> headers = {};
    std::string body = {};
    std::string region = "us-east-1";
    bool anonymous = false;
};

using services::s3::testing::set_target;

inline AwsRequest request_of(const Call& call) {
    AwsRequest request;
    request.method = call.method;
    set_target(request, call.target);
    request.headers = call.headers;
    request.body = call.body;
    request.region = models::region::Region(call.region);
    request.service = models::request::ServiceName("s3");
    request.request_id = "req-1";
    request.anonymous = call.anonymous;
    return request;
}

}  // namespace quoravin::routes::s3::test_calls
