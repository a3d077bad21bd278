// The checks and state helpers shared by the user and group operations of the IAM directory
// object. The state functions run on the working state of a transaction, under the catalog's
// lock. Stateless functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::principals {

// The kind must be "user" or "group" ("ValidationError" (400) "Invalid IAM principal type"), the
// name a valid entity name of at most 64 (user) or 128 (group) bytes.
void validate(std::string_view kind, std::string_view name);

// The map of the kind: `groups` for "group", `users` for anything else.
catalog::Records& section(catalog::IamState& state, std::string_view kind);
const catalog::Records& section(const catalog::IamState& state, std::string_view kind);

// The record under exactly this name, open for change; NoSuchEntity for the kind and the name
// when absent, InternalFailure "Invalid IAM principal record" (500) when the stored record is not
// an object. The kind is not checked.
nlohmann::json& require_mut(catalog::IamState& state, std::string_view kind, std::string_view name);

// Names that are the same for creation and renaming: equal once ASCII letters are lower-cased.
bool same_name(std::string_view left, std::string_view right);
// Whether a key of `records` other than `except` is the same name as `name`. Follows only the
// case variants of `name` that some key begins with, so it reads a few entries, not all.
bool name_taken(const catalog::Records& records, std::string_view name, std::string_view except);

// Sorts the names in byte order and stores them as the record's list member `member`.
void store_names(nlohmann::json& record, const char* member, std::vector<std::string> names);

}  // namespace quoravin::services::iam::principals
