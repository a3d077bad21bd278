// The policy steps of users and groups that run on a transaction's working state, for the IAM
// directory object and the IAM request layer alike. Stateless functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::principals {

// Stores the ARN (which must name a managed policy) as the user's "permissions_boundary", or null
// without one. The policy is looked up before the user: NoSuchEntity for the kind "policy", then
// for the kind "user".
void set_user_boundary(catalog::IamState& state, std::string_view user_name,
                       const std::optional<std::string>& policy_arn);

}  // namespace quoravin::services::iam::principals
