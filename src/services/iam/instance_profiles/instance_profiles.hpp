// The reading of stored instance-profile records, which IAM keeps as JSON objects by profile
// name, and the limits of instance profiles. The state functions run on a state the caller
// holds inside an IAM catalog read or transaction. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::instance_profiles {

inline constexpr std::size_t max_profile_name = 128;
inline constexpr std::size_t max_profiles = 1000;

// The stored record under exactly this name; NoSuchEntity for the kind "instance profile".
const nlohmann::json& require(const catalog::IamState& state, std::string_view name);

// The record's "tags" as tags, in stored order. Throws "InternalFailure" (500) "Invalid instance
// profile tags" when the member is absent, null, not an array, or holds an element that is not
// an object with "key" and "value" texts.
std::vector<models::tag::Tag> stored_tags(const nlohmann::json& record);

// The tags as the record stores them: [{"key", "value"}, …] in the given order.
nlohmann::json tags_json(const std::vector<models::tag::Tag>& tags);

// True when the record's "roles" is an array holding a string equal to `role_name`.
bool holds_role(const nlohmann::json& record, std::string_view role_name);

// "InvalidParameterValue" (400) "Invalid IAM instance profile name or ARN".
AwsError invalid_reference();

}  // namespace quoravin::services::iam::instance_profiles
