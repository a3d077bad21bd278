// The readers of request members and the views of stored records that every EFS operation
// shares. Pure functions over JSON values; each throws the AwsError its comment names.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "services/efs/state.hpp"

namespace quoravin::services::efs {

// EFS's rules for a request's members: each is taken as it stands, null included, and judged by
// the reader of its operation; a body that is not an object has none.
inline constexpr models::aws::json_members::Rules request_rules{.null_is_absent = false};

// The members of a request body under `request_rules` (a view: the body outlives it).
inline models::aws::json_members::Members members(const nlohmann::json& body) {
    return {body, request_rules};
}

// The throughput members of a file system's creation or update, as the request sent them.
struct Throughput {
    // "ThroughputMode" when it is a text; nothing when absent or of another type (the record's
    // own mode then stands).
    std::optional<std::string> throughput_mode;
    // "ProvisionedThroughputInMibps" when present: its number, NaN for a value that is no number
    // (null included).
    std::optional<double> provisioned_throughput_in_mibps;
};

// The throughput members among a request's members.
Throughput throughput_of(const models::aws::json_members::Members& given);

// The member `name` of `value` when it is a string of at least one character; otherwise
// "BadRequest" "{name} is required and must be a nonempty string" (400). A value that is not an
// object lacks every member.
std::string text(const nlohmann::json& value, std::string_view name);

// The member `name` when it is a JSON integer from 0 to 4294967295 written without fraction or
// exponent; otherwise "BadRequest" "Invalid {name}" (400).
std::uint32_t uint(const nlohmann::json& value, std::string_view name);

// Absent: no texts; an array of strings: them in order; anything else (null included):
// "BadRequest" "Expected string array" (400).
std::vector<std::string> string_array(const nlohmann::json* value);

// The "Tags" of a request or record: absent gives none; an array of {"Key", "Value"} objects
// (a missing "Value" is "") or of [key, value] pairs gives the validated map (a later key wins);
// any other shape "BadRequest" "Invalid Tags" (400); then the shared tag limits
// ("ValidationException", 400).
std::map<std::string, std::string> tags(const nlohmann::json* value);

// The stored form of tags: {"Key", "Value"} objects in ascending key order.
nlohmann::json tag_array(const std::map<std::string, std::string>& tags);

// A POSIX creation description {"OwnerUid", "OwnerGid", "Permissions"}: "Permissions" an octal
// text (an optional "+", then digits 0-7) of at most 0777 ("BadRequest" "Invalid octal
// Permissions", "Permissions cannot exceed 0777"), the owners as `uint` reads them.
Node node(const nlohmann::json& value);

// The view of a stored record that replies show: without "Region", "LifecyclePolicies",
// "BackupPolicy", "Policy" and "SecurityGroups"; with "Name" from the first "Name" tag.
nlohmann::json public_view(nlohmann::json record);

// The record of the file system `id` of `region`; "FileSystemNotFound" "Resource not found in
// this region" (404) when there is none.
nlohmann::json& file_mut(std::map<std::string, nlohmann::json>& files, std::string_view region,
                         std::string_view id);
const nlohmann::json& file_of(const std::map<std::string, nlohmann::json>& files,
                              std::string_view region, std::string_view id);
// The record `id` of `region` among `records`; "{code}" "Resource not found in this region"
// (404) when there is none.
const nlohmann::json& record_of(const std::map<std::string, nlohmann::json>& records,
                                std::string_view region, std::string_view id, std::string code);

// "fs-" and at least one ASCII letter or digit, nothing else.
bool valid_id(std::string_view id);

// "{code}" "Resource not found in this region" (404).
AwsError not_found(std::string code);

}  // namespace quoravin::services::efs
