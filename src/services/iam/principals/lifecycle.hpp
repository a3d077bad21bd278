// The steps of renaming, moving and deleting a user or group that reach beyond its own record:
// references to a user in credentials and account settings, and the membership lists of the
// other kind. Functions on JSON values (account settings) or on a transaction's working state;
// no state of their own, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::principals::lifecycle {

// True when, at any depth, an object member "user", "username", "UserName" or "user_name" holds
// exactly `user_name`, or a member "user_id" holds exactly `user_id`.
bool references(const nlohmann::json& value, std::string_view user_name, std::string_view user_id);

// In place: strings equal to `old_arn` become `new_arn`; members "user", "username", "UserName"
// and "user_name" holding `old_name` become `new_name`.
void rename_reference(nlohmann::json& value, std::string_view old_name, std::string_view new_name,
                      std::string_view old_arn, std::string_view new_arn);

// Rewrites the membership list of every record of the other kind (the users of groups for a
// user, the groups of users for a group): entries equal to `old_name` become `new_name`, and
// the list is sorted.
void rename_memberships(catalog::IamState& state, std::string_view kind, std::string_view old_name,
                        std::string_view new_name);

// The credentials of the user `old_name` name `new_name` as their owner.
void rename_credentials(catalog::IamState& state, std::string_view old_name,
                        std::string_view new_name);

// Removes the principal from its map when it holds no policies and no memberships and, for a
// user, no credential or MFA setting refers to it; then
// drops its name from every membership list of the other kind, so that a stale entry cannot
// hand a group's policies to a later principal of the same name. NoSuchEntity (404) when
// absent, "DeleteConflict" (409) "Cannot delete IAM principal while dependents exist".
void delete_principal(catalog::IamState& state, std::string_view kind, std::string_view name);

}  // namespace quoravin::services::iam::principals::lifecycle
