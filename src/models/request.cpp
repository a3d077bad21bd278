#include "models/request.hpp"

namespace quoravin::models::request {

const std::string& Body::empty_string() {
    static const std::string empty;
    return empty;
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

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
    auto dot = target->rfind('.');
    if (dot == std::string::npos) return target;
    return target->substr(dot + 1);
}

std::optional<std::string> AwsResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

}  // namespace quoravin::models::request
