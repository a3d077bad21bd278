// Requests built by the tests of the S3 service and its routes. For tests only; stateless.
#pragma once

#include <string>

#include "models/query.hpp"
#include "models/request.hpp"

namespace quoravin::services::s3::testing {

// Sets the request's path and its decoded query from a target ("/path?query").
inline void set_target(models::request::AwsRequest& request, const std::string& target) {
    const auto mark = target.find('?');
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) {
        request.query = models::query::decode_form(target.substr(mark + 1));
    }
}

}  // namespace quoravin::services::s3::testing
