/*
 * Three independent readers of one header map, sharing no state: one takes the status, one
 * compares the declared length with the body, one builds the reply. `forwarded_reply` checks
 * neither its status nor the body's length, so a caller does both first.
 */
#include "services/s3/object_lambda/forwarded.hpp"

#include <array>

#include "models/decimal.hpp"

namespace quoravin::services::s3::object_lambda {

namespace {

constexpr std::string_view forward_prefix = "x-amz-fwd-header-";
constexpr std::string_view meta_prefix = "x-amz-meta-";
// Matched exactly, in lower case. "content-type" is absent because `forwarded_reply` passes it to
// the reply's constructor; other unlisted names are dropped.
constexpr std::array<std::string_view, 9> reply_headers = {
    "etag",           "expires",          "cache-control",    "last-modified",      "accept-ranges",
    "content-range",  "content-encoding", "content-language", "content-disposition"};

bool reply_header(std::string_view name) {
    if (name.starts_with(meta_prefix)) return true;
    for (const auto allowed : reply_headers) {
        if (name == allowed) return true;
    }
    return false;
}

}  // namespace

std::optional<std::uint16_t> forwarded_status(const std::map<std::string, std::string>& headers) {
    const auto found = headers.find("x-amz-fwd-status");
    if (found == headers.end()) return 200;
    const auto value = models::decimal::parse_unsigned(found->second);
    // The range is checked before the narrowing cast, which would turn 65736 into 200.
    if (!value || *value < 200 || *value > 599) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

bool forwarded_length_matches(const std::map<std::string, std::string>& headers,
                              std::uint64_t body_size) {
    const auto found = headers.find("x-amz-fwd-header-content-length");
    if (found == headers.end()) return true;
    // A value that does not parse gives an empty optional, which equals no size, so it counts as a
    // mismatch.
    return models::decimal::parse_unsigned(found->second) == body_size;
}

AwsResponse forwarded_reply(const std::map<std::string, std::string>& headers,
                            std::uint16_t status, Body body) {
    const auto type = headers.find("x-amz-fwd-header-content-type");
    AwsResponse reply(status, type == headers.end() ? "application/octet-stream" : type->second,
                      std::move(body));
    std::map<std::string, std::string> chosen;
    for (const auto& [name, value] : headers) {
        // The SDKs send `Metadata` as plain "x-amz-meta-*"; the prefixed form wins a clash.
        if (name.starts_with(meta_prefix)) chosen.try_emplace(name, value);
        if (!name.starts_with(forward_prefix)) continue;
        const auto suffix = std::string_view(name).substr(forward_prefix.size());
        // "x-amz-fwd-header-etag" is filed as "etag". Overwriting here, against `try_emplace`
        // above, lets the prefixed value win in whichever order the two forms come.
        if (reply_header(suffix)) chosen.insert_or_assign(std::string(suffix), value);
    }
    for (auto& [name, value] : chosen) reply.with_header(name, std::move(value));
    return reply;
}

}  // namespace quoravin::services::s3::object_lambda
