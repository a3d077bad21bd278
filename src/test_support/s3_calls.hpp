// Test helper: an S3 request as the gateway hands it to the endpoint, from a method, a target
// (path and query) and headers. Included only by tests; stateless.
#pragma once

#include <map>
#include <string>

#include "models/query.hpp"
#include "models/request.hpp"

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

inline AwsRequest request_of(const Call& call) {
    AwsRequest request;
    request.method = call.method;
    const auto mark = call.target.find('?');
    request.path = call.target.substr(0, mark);
    if (mark != std::string::npos) {
        request.query = models::query::decode_form(call.target.substr(mark + 1));
    }
    request.headers = call.headers;
    request.body = call.body;
    request.region = models::region::Region(call.region);
    request.service = models::request::ServiceName("s3");
    request.request_id = "req-1";
    request.anonymous = call.anonymous;
    return request;
}

}  // namespace quoravin::routes::s3::test_calls
