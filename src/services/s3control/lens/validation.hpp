// The checks a Storage Lens configuration, a group filter and a tag list pass before they are
// stored: account and bucket level metrics with every optional metrics selection off, bucket and
// region selections, group selections by ARN and a daily CSV export into a bucket of the account.
// Whatever lies beyond is "NotImplemented" (501) rather than stored. Pure functions; safe from
// any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/aws/json_members.hpp"
#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::lens {

// At most 50 tags in a list; a tag key of 1 to 128 bytes ("aws:" not reserved), a value of at
// most 256.
inline constexpr models::aws::tags::Limits tag_limits{};
// 1 to this many entries in a prefix or suffix list.
inline constexpr std::size_t max_affixes = 10;

// "NotImplemented" (501) "Requested Storage Lens analytics variant is unavailable".
AwsError unavailable();

// The member `name` of `value`; null when `value` is no object or has none.
const nlohmann::json& member(const nlohmann::json& value, const char* name);
// The value when it is a non-negative integer; none otherwise (a fraction, a negative number).
std::optional<std::uint64_t> non_negative(const nlohmann::json& value);
// Whether `value` has a member `name` that is not null.
bool present(const nlohmann::json& value, const char* name);

// Checks a StorageLensConfiguration document of `account`. Throws the first "InvalidRequest"
// (400) or `unavailable()` it meets.
void validate_configuration(const nlohmann::json& configuration, const std::string& account);
// Checks a group filter: depth 0 for a group's `Filter`, 1 inside its `And` or `Or`. Throws as
// `validate_configuration`.
void validate_filter(const nlohmann::json& filter, int depth = 0);
// Checks a tag list of {"Key", "Value"} objects. Throws "InvalidRequest" (400).
void validate_tags(const nlohmann::json& tags);

}  // namespace quoravin::services::s3control::lens
