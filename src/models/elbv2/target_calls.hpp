// The calls a balancer makes to its targets, as values: the request of a health probe and the
// event a Lambda target receives for one request. Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::models::elbv2 {

// The request a probe sends: "GET" of `path`, no query, headers or body, service "alb".
request::AwsRequest probe_request(const region::Region& region, std::string_view path);

// The port of a Host header: the digits after its last ":" read as a u16; none otherwise.
std::optional<std::uint16_t> host_port(std::string_view host);

// The event of a request to a function behind the group: method, path, query (the last value of a
// repeated name), headers (lower-case names, none of the server's own "x-quoravin-" ones) with
// "x-forwarded-port" (the Host header's port, else `http_port`) and "x-forwarded-proto", and the
// body, as text when it is valid UTF-8 of a textual media type and not content-encoded, else
// base64.
nlohmann::json lambda_event(std::string_view group_arn, const request::AwsRequest& request,
                            std::uint16_t http_port, bool secure);

}  // namespace quoravin::models::elbv2
