// Test helper for the endpoints of the REST protocols: a call as the gateway hands it over, by
// method and path. Included only by tests; stateless.
#pragma once

#include <string>
#include <utility>

#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::test_support {

// `method` on `path` (escapes as sent) in `region`, without query, headers, body or request id.
inline AwsRequest rest_call(std::string method, std::string path,
                            const std::string& region = "us-east-1") {
    AwsRequest request;
    request.region = models::region::Region(region);
    request.method = std::move(method);
    request.path = std::move(path);
    return request;
}

}  // namespace quoravin::test_support
