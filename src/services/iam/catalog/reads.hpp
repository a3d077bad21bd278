// The reads of the IAM state that several IAM operations share. Each runs on a state the caller
// holds under the catalog's lock (inside IamCatalog::read or transact) and hands out copies.
// Free functions without state of their own.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/iam/records.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::catalog {

// The string elements of the record's list member `member`, in order; nothing when the record is
// not an object or the member is not a list.
std::vector<std::string> names_in(const nlohmann::json& record, const char* member);

// The role under exactly this name; NoSuchEntity for the kind "role" otherwise.
models::iam::Role role(const IamState& state, std::string_view name);

// The user or group under exactly this name; NoSuchEntity for the kind and name otherwise.
models::iam::User user(const IamState& state, std::string_view name);
models::iam::Group group(const IamState& state, std::string_view name);

// Kind "group" looks in `groups`, any other kind in `users`: the record's stored JSON form;
// NoSuchEntity for the kind and name when there is no such record.
nlohmann::json principal(const IamState& state, std::string_view kind, std::string_view name);

// The records of that kind in their stored JSON form, in name order, whose path begins with
// `prefix`.
std::vector<nlohmann::json> principals(const IamState& state, std::string_view kind,
                                       std::string_view prefix);

// The user records named by the group's member list, in list order; names that are not users
// are skipped.
std::vector<nlohmann::json> group_users(const IamState& state, const models::iam::Group& group);

// The group records named by the user's group list, likewise.
std::vector<nlohmann::json> groups_for_user(const IamState& state, const models::iam::User& user);

// {"arn", "name"} of each managed policy of `attached`, in list order; ARNs that are not stored
// policies are skipped.
std::vector<nlohmann::json> attached_policies(const IamState& state,
                                              const std::vector<std::string>& attached);

// The role's permissions boundary ARN: the text "permissions_boundary" of its `role_metadata`
// entry; nothing when there is no entry or the member is not text.
std::optional<std::string> role_boundary(const IamState& state, std::string_view role_name);
// The same read of one `role_metadata` entry.
std::optional<std::string> metadata_boundary(const nlohmann::json& entry);

}  // namespace quoravin::services::iam::catalog
