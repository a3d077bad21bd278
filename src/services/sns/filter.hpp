// The filter policy language of SNS subscriptions: the check a "FilterPolicy" document must pass
// before it is stored, and the test that decides whether a published message reaches the
// subscription. Pure functions over JSON values; safe from any thread. Matching never fails.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "models/ip_network.hpp"

namespace quoravin::services::sns::filter {

inline constexpr std::size_t max_depth = 10;
inline constexpr std::uint64_t max_leaf_keys = 5;
inline constexpr std::uint64_t max_combinations = 150;
// The passes over a text that the wildcard patterns of one policy may make in a test (see
// Wildcard::passes): what bounds the work of matching one message against a policy.
inline constexpr std::uint64_t max_wildcard_passes = 100;

// Finite, at most 1e9 in magnitude and at most five decimal places (the number times 100,000
// lies within 0.001 of a whole number).
bool number_in_limits(double number);

// Nothing when `policy` is a filter policy for `scope` ("MessageBody" exactly, anything else
// meaning "MessageAttributes"); else throws AwsError "InvalidParameter" (400) naming the first
// fault, "Filter policy is too complex" when its wildcard patterns pass `max_wildcard_passes`.
void validate(const nlohmann::json& policy, std::string_view scope);

// The number of combinations of one node at `depth` (the policy itself is 1), saturating;
// `leaf_keys` is the running count of leaf keys. Throws as `validate`.
std::uint64_t validate_object(const nlohmann::json& node, bool message_body, std::size_t depth,
                              std::uint64_t& leaf_keys);

// "address/length" with an IPv4 or IPv6 address and a decimal length (a leading "+" tolerated)
// of at most 32 or 128; nothing otherwise, and for a text without "/".
std::optional<models::ip_network::IpNetwork> parse_cidr(std::string_view text);

// Whether the validated `policy` matches `data`. No pattern is compiled, and no text decoded or
// lower-cased, more than once per call, however many data values meet it.
bool matches(const nlohmann::json& policy, const nlohmann::json& data);
// Whether one condition of a list holds for one data value.
bool match_condition(const nlohmann::json& condition, const nlohmann::json& value);
// "prefix", "suffix", "equals-ignore-case" and "wildcard" over the texts; false for any other name.
bool string_operator(std::string_view name, std::string_view operand, std::string_view text);
// Whether one item of an "anything-but" forbids the value.
bool forbidden(const nlohmann::json& item, const nlohmann::json& value);

// Whether the whole of `text` matches a wildcard `pattern`: "*" any run of characters, "?" one
// character (neither crossing a line feed), "\" makes the next character literal (dropped at the
// very end). Time linear in the pattern and the text, times Wildcard::passes.
bool wildcard(std::string_view pattern, std::string_view text);

}  // namespace quoravin::services::sns::filter
