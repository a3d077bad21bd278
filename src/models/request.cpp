/*
 * Implements the lookups on requests and responses, and the text helpers they share. Each lookup
 * returns a copy, or nothing when the name is absent.
 */
#include "models/request.hpp"

#include "models/aws/text.hpp"

namespace quoravin::models::request {

// Body::str returns a reference, so an empty body, which holds no buffer, needs a string that
// outlives the call.
const std::string& Body::empty_string() {
    static const std::string empty;
    return empty;
}

std::string_view trim_space(std::string_view text) { return aws::trim(text); }

std::string ascii_lower(std::string_view text) { return aws::lower(text); }

std::optional<std::string> AwsRequest::header(std::string_view name) const {
    auto it = headers.find(ascii_lower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> AwsRequest::query_value(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<std::string> AwsRequest::target_action() const {
    auto target = header("x-amz-target");
    if (!target) return std::nullopt;
    // Searches from the end, so "a.b.Get" gives "Get"; a value ending in "." gives empty text.
    auto dot = target->rfind('.');
    if (dot == std::string::npos) return target;
    return target->substr(dot + 1);
}

// Unlike the request's lookup, this one is case-sensitive and returns the first of several
// duplicates.
std::optional<std::string> AwsResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

}  // namespace quoravin::models::request
