// A request to one service for the unit tests that route, judge or record requests: in
// us-east-1, with the method and path given and nothing else set; each test adds what it reads.
// For tests only; a plain value.
#pragma once

#include <string>
#include <utility>

#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::test_support {

inline models::request::AwsRequest service_request(std::string service,
                                                   std::string method = "POST",
                                                   std::string path = "/") {
    models::request::AwsRequest out;
    out.region = models::region::Region("us-east-1");
    out.service = models::request::ServiceName(std::move(service));
    out.method = std::move(method);
    out.path = std::move(path);
    return out;
}

}  // namespace quoravin::test_support
