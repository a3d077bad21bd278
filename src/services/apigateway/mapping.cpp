/*
 * Builds the integration's URI before it runs and the client's reply after it has answered. The
 * URI side fails as a whole when a mapped path value is unusable, whereas the reply side drops
 * single header mappings and falls back to a 500 message. For a reply, an integration response is
 * selected by the answer's status, its own status is checked against the method's declared ones,
 * and then the body is moved over and headers are mapped.
 */
#include "services/apigateway/mapping.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "models/decimal.hpp"
#include "services/apigateway/message.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::apigateway::mapping {

namespace {

// These prefixes are matched with their case; the header names that follow them are compared
// without it.
constexpr std::string_view request_path_destination = "integration.request.path.";
constexpr std::string_view request_path_source = "method.request.path.";
constexpr std::string_view response_header_destination = "method.response.header.";
constexpr std::string_view answer_header_source = "integration.response.header.";

// Headers the gateway writes itself from the reply's body and connection.
constexpr std::array<std::string_view, 3> framing_headers{"content-length", "transfer-encoding",
                                                          "connection"};

bool same_ignoring_case(std::string_view left, std::string_view right) {
    return models::request::ascii_lower(left) == models::request::ascii_lower(right);
}

// The search resumes behind the inserted text, so a value that contains `from` is not expanded
// again and the loop ends. `from` must not be empty; the caller's text has at least its two
// braces.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool http_token(std::string_view name) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    if (name.empty()) return false;
    for (const char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && marks.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool sendable_value(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; as a plain C string the literal would end
    // before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool framing(std::string_view name) {
    const auto lower = models::request::ascii_lower(name);
    for (const auto header : framing_headers) {
        if (lower == header) return true;
    }
    return false;
}

// The status text of a "statusCode": an optional "+", then decimal digits worth 0 to 65535.
std::optional<std::uint16_t> status_number(std::string_view text) {
    // The bound equals the largest uint16_t, so the cast below loses nothing. "+0200" gives 200,
    // while "65736" gives none instead of wrapping round to 200.
    const auto value = models::decimal::parse_unsigned(text, 65535);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// The result points into `method` and lives no longer than its map. Patterns are tried in key
// order and the first match wins, even if a later one is more exact.
const nlohmann::json* select(const models::apigateway::Method& method, std::uint16_t status,
                             SelectionPatterns& patterns) {
    const auto status_text = std::to_string(status);
    for (const auto& [code, record] : method.integration_responses) {
        const auto* pattern = models::json::text_member(record, "selectionPattern");
        if (pattern && patterns.matches(*pattern, status_text)) return &record;
    }
    for (const auto& [code, record] : method.integration_responses) {
        // A "selectionPattern" of null or a number still counts as present, so such an entry is
        // not the default. The is_object test is needed because contains is false for a
        // non-object, which would otherwise pass as one.
        if (record.is_object() && !record.contains("selectionPattern")) return &record;
    }
    return nullptr;
}

// The text a response parameter's source gives, or none when it gives nothing.
std::optional<std::string> source_text(std::string_view source, const AwsResponse& answer) {
    // Without the length test a lone quote would be both the first and the last character and pass
    // as an empty literal.
    if (source.size() >= 2 && source.front() == '\'' && source.back() == '\'') {
        return std::string(source.substr(1, source.size() - 2));
    }
    if (!source.starts_with(answer_header_source)) return std::nullopt;
    const auto name = source.substr(answer_header_source.size());
    if (same_ignoring_case(name, "content-type")) return answer.content_type;
    for (const auto& [header, value] : answer.headers) {
        if (same_ignoring_case(header, name)) return value;
    }
    return std::nullopt;
}

void map_headers(const nlohmann::json& parameters, const AwsResponse& answer, AwsResponse& reply) {
    if (!parameters.is_object()) return;
    for (const auto& [key, value] : parameters.items()) {
        if (!value.is_string() || !key.starts_with(response_header_destination)) continue;
        auto text = source_text(value.get_ref<const std::string&>(), answer);
        // Literals are checked as well as copied headers, and a rejected entry leaves the others
        // in place.
        if (!text || !sendable_value(*text)) continue;
        const auto name = std::string_view(key).substr(response_header_destination.size());
        if (same_ignoring_case(name, "content-type")) {
            reply.content_type = std::move(*text);
        } else if (http_token(name) && !framing(name)) {
            reply.headers.emplace_back(std::string(name), std::move(*text));
        }
    }
}

}  // namespace

std::optional<std::string> uri(const nlohmann::json& integration,
                               const PathParameters& parameters) {
    const auto* template_text = models::json::text_member(integration, "uri");
    if (!template_text) return std::nullopt;
    std::string built = *template_text;
    const auto mappings = integration.find("requestParameters");
    if (mappings == integration.end() || !mappings->is_object()) return built;
    for (const auto& [key, value] : mappings->items()) {
        if (!key.starts_with(request_path_destination) || !value.is_string()) continue;
        const auto& source = value.get_ref<const std::string&>();
        if (!source.starts_with(request_path_source)) continue;
        const auto found = parameters.find(source.substr(request_path_source.size()));
        // This fails the URI even if the template has no placeholder for the entry; the check for
        // "/" below does the same.
        if (found == parameters.end()) return std::nullopt;
        const auto& parameter = found->second;
        if (!parameter.greedy && parameter.value.find('/') != std::string::npos) {
            return std::nullopt;
        }
        replace_all(built, "{" + key.substr(request_path_destination.size()) + "}",
                    parameter.value);
    }
    return built;
}

AwsResponse response(const models::apigateway::Method& method, AwsResponse answer,
                     SelectionPatterns& patterns) {
    const auto* selected = select(method, answer.status, patterns);
    if (!selected) return invoke::message(500, "Internal server error");
    std::uint16_t status = 500;
    if (const auto* code = models::json::text_member(*selected, "statusCode")) {
        status = status_number(*code).value_or(500);
    }
    // The lookup uses the parsed number written out again, so a "statusCode" of "+0200" needs the
    // method response "200".
    if (!method.method_responses.contains(std::to_string(status))) {
        return invoke::message(500, "Internal server error");
    }
    // Moving the body out leaves the answer's content type and headers intact, and the header
    // mapping below reads nothing else of it.
    AwsResponse reply(status, "application/json", std::move(answer.body));
    if (const auto parameters = selected->find("responseParameters");
        parameters != selected->end()) {
        map_headers(*parameters, answer, reply);
    }
    return reply;
}

}  // namespace quoravin::services::apigateway::mapping
