// Trust bindings: a role's trust policy that names an IAM user by ARN names the user that held
// that ARN when the policy was stored, not whoever holds it later. The binding (ARN → that
// user's unique id) lives in the role's `role_metadata` entry. Stateless functions on a state the
// caller holds inside an IAM catalog read or transaction; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::roles {

// The member of a role's `role_metadata` entry that holds its bindings.
inline constexpr std::string_view trusted_users_member = "trusted_users";

// The ARNs of this account's users that the trust policy `document` names as "AWS" principals,
// each with the unique id of the user holding it in `state`, or null when no user does. An empty
// object when the policy names no user (or does not read as JSON).
nlohmann::json trust_bindings(const catalog::IamState& state, std::string_view account,
                              std::string_view document);

// Keeps `bindings` (as trust_bindings gives them) for the role `name`: in its metadata entry
// when there is any, else without the member (and without an entry left empty).
void bind_trust(catalog::IamState& state, std::string_view name, nlohmann::json bindings);

// False when the role's trust names `user_arn` for another user than the one whose unique id is
// `user_id` (a user since deleted, or nobody when it was stored). True otherwise, also for a role
// whose trust was stored without bindings.
bool trust_binds(const catalog::IamState& state, std::string_view role, std::string_view user_arn,
                 std::string_view user_id);

}  // namespace quoravin::services::iam::roles
