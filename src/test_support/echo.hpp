// What an echo endpoint answers: the request as the gateway handed it over, as JSON. Shared by
// the gateway's unit tests and the echo driver that the end-to-end tests start.
#pragma once

#include <nlohmann/json.hpp>

#include "models/request.hpp"

namespace quoravin::test_support {

inline std::string echo_of(const models::request::AwsRequest& request) {
    nlohmann::json seen;
    seen["method"] = request.method;
    seen["path"] = request.path;
    seen["query"] = request.query;
    seen["region"] = request.region.name();
    seen["service"] = request.service.as_str();
    seen["body"] = request.body.str();
    seen["request_id"] = request.request_id;
    seen["anonymous"] = request.anonymous;
    seen["headers"] = request.headers;
    return seen.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quoravin::test_support
