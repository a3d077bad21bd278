// The name rules of CloudWatch Logs: log group and stream names, tags, and the group and stream
// ARNs. Pure functions, safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "services/logs/requests.hpp"

namespace quoravin::services::logs {

// "InvalidParameterException" (400) with `message`.
AwsError invalid_parameter(std::string message);
// "UnsupportedOperationException" (400) with `message`.
AwsError unsupported_operation(std::string message);

// 1 to 512 bytes of ASCII letters, digits and "_-./#", not beginning with "aws/". Throws
// "InvalidParameterException" "Invalid logGroupName".
void validate_group(std::string_view name);
// 1 to 512 bytes without ":" or "*". Throws "InvalidParameterException" "Invalid logStreamName".
void validate_stream(std::string_view name);
// The required "logGroupName" once validate_group accepts it.
std::string group_name(const Text& log_group_name);

// A group's tags: at most 50, keys and values measured in characters, the prefix reserved in
// any letter case.
inline constexpr models::aws::tags::Limits tag_limits{
    .measure = models::aws::tags::Measure::characters,
    .prefix = models::aws::tags::PrefixCase::any};
// The input's "tags" (absent: none): at most 50, keys of 1 to 128 characters not beginning with
// "aws:" in any case, values of at most 256 characters. Throws the member's refusal and
// "InvalidParameterException".
std::map<std::string, std::string> tags(const TagMap& tags);

// The Unicode characters of a UTF-8 text.
std::size_t characters(std::string_view text);

// models::logs::log_group_arn of no name, which every group ARN of the region begins with.
std::string group_arn_prefix(std::string_view region, std::string_view account);

// Whether only the server's own delivery writes the group: those under "/oak-lane/" (the audit,
// event and guest records of the observability delivery). Workload output, EventBridge targets
// and callers of the API are refused there.
bool delivery_only(std::string_view group);
// "AccessDeniedException" (400) "The log group {group} is written only by the server's own
// delivery".
AwsError delivery_only_refusal(std::string_view group);

// "region|group|id": the key under which an event stored under a producer identifier is
// remembered.
std::string producer_key(std::string_view region, std::string_view group, std::string_view id);

}  // namespace quoravin::services::logs
