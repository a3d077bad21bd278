// The segments of a request path as API Gateway's endpoint dispatches it and its IAM rows name
// it. A pure function; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::routes::apigateway {

// The path's segments: leading and trailing "/" removed, split at every "/" (empty segments
// kept, so "/" gives one empty segment), each percent-decoded ("+" kept). None when a decoded
// segment is not UTF-8.
std::optional<std::vector<std::string>> segments(std::string_view path);

}  // namespace quoravin::routes::apigateway
