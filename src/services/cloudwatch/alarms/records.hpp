// The small rules every alarm operation shares: the catalog key of an alarm, its public form,
// the validated tag list of a request, and the compact JSON and RFC 3339 texts that history
// items, messages and events carry. Stateless functions, safe from any thread; refusals are
// AwsError (400).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/aws/tags.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::cloudwatch::alarms {

// The tags of one alarm or dashboard: the shared limits (at most 50, keys and values in bytes).
inline constexpr models::aws::tags::Limits kTagLimits{};

// The service's own member of an alarm record, and of each of its action records in the outbox,
// naming the principal whose rights its actions publish with; absent from an alarm made while
// nothing enforced it (its actions are then published as before).
inline constexpr std::string_view maker_member = "_maker";

// region + "|" + alarm name.
std::string key(std::string_view region, std::string_view name);

// The region part of an alarm key (before the first "|").
std::string_view region_of(std::string_view key);

// A copy without the members whose names are non-empty and begin with "_"; a value that is not
// an object is copied unchanged.
nlohmann::json public_alarm(const nlohmann::json& record);

// The `Tags` member (null: none given) as the stored tag list: the members unchanged and in
// order. Refuses "Tags" (not a list), "At most 50 tags", a key's `string` refusal, a missing
// Value, and "Invalid/duplicate tag" (a key beginning "aws:", a value over 256 bytes, a key
// given twice).
nlohmann::json validated_tags(const nlohmann::json* tags);

// The compact JSON text of a value (no white space; invalid UTF-8 replaced).
std::string compact(const nlohmann::json& value);

// Whole Unix seconds as "2024-05-01T10:00:00Z".
std::string rfc3339(std::int64_t seconds);

// The integer a member holds when it fits a signed 64-bit value.
using models::json::integer_of;

}  // namespace quoravin::services::cloudwatch::alarms
