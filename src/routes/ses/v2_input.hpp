// The SES v2 side of the request layer: whether a request is of the v2 REST-JSON interface, and
// its operation and JSON input. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "models/request.hpp"

namespace quoravin::routes::ses {

// True for a request of the v2 interface (its path begins with "/v2/").
bool v2_request(const AwsRequest& request);

// The operation and input of a v2 request: the JSON body, "_V2", the query parameters (page
// sizes as numbers, repeated "TagKeys" of the tag routes as a list) and the path parameters.
struct V2Input {
    std::string operation;
    nlohmann::json input;
};
V2Input v2_input(const AwsRequest& request);

}  // namespace quoravin::routes::ses
