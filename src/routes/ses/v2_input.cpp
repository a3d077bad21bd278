/*
 * Turns a v2 request into an operation name and one JSON object by layering its sources. Later
 * writes win: the body comes first, then the "_V2" mark, the query parameters and last the path
 * parameters. Bad JSON, a bad page size and an unknown route are each thrown as an AwsError with
 * status 400.
 */
#include "routes/ses/v2_input.hpp"

#include "models/decimal.hpp"
#include "routes/json_input.hpp"
#include "routes/ses/paths.hpp"

namespace quoravin::routes::ses {
namespace {

using nlohmann::json;

AwsError v2_refusal(std::string message) {
    return AwsError("BadRequestException", std::move(message), 400);
}

json v2_body(const AwsRequest& request) {
    return json_input::object_body(
        request.body.view(), [](const auto&) { return v2_refusal("Invalid JSON"); },
        [] { return v2_refusal("JSON body must be an object"); });
}

}  // namespace

bool v2_request(const AwsRequest& request) { return request.path.starts_with("/v2/"); }

V2Input v2_input(const AwsRequest& request) {
    auto input = v2_body(request);
    input["_V2"] = true;
    for (const auto& [name, value] : request.query) {
        if (name == "PageSize" || name == "MaxResults") {
            auto number = models::decimal::parse_unsigned(value);
            if (!number) throw v2_refusal("Invalid page size");
            input[name] = *number;
        } else {
            // A repeated name keeps just its last value here, which is why TagKeys is gathered
            // again below.
            input[name] = value;
        }
    }
    auto segments = paths::segments(request.path);
    auto route = paths::route(request.method, segments);
    if (!route) {
        throw AwsError("UnsupportedOperation", "SES REST operation is not implemented", 400);
    }
    // Written after body and query, so the resource named in the path wins over a member of the
    // same name.
    for (auto& [name, value] : route->parameters) input[name] = std::move(value);
    if (segments.front() == "tags") {
        json keys = json::array();
        for (const auto& [name, value] : request.query) {
            if (name == "TagKeys") keys.push_back(value);
        }
        // For TagKeys=a&TagKeys=b the list ["a","b"] replaces the "b" left by the first loop, and
        // a single key still becomes a list.
        if (!keys.empty()) input["TagKeys"] = std::move(keys);
    }
    return {std::string(route->operation), std::move(input)};
}

}  // namespace quoravin::routes::ses
