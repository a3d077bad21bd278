// Account-wide views and settings of the IAM directory: the account alias, the STS token version
// preference, the account summary and the authorization details (every user, group, role and
// managed policy with what governs its permissions). The state functions run on a state the
// caller holds inside an IAM catalog read or transaction. Stateless functions, safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::account {

// 3 to 63 bytes of a-z, 0-9 and "-", no "-" at either end, no "--", not twelve digits:
// "InvalidInput" (400) "Invalid account alias" otherwise.
void alias_valid(std::string_view alias);

// Stores the alias: "EntityAlreadyExists" (409) when it is the stored one, "LimitExceeded" (409)
// "An account can have one alias" when another is.
void create_account_alias(catalog::IamState& state, std::string_view alias);
// The alias as a list of at most one.
std::vector<std::string> account_aliases(const catalog::IamState& state);
// Stores the STS global endpoint token version (1 or 2).
void set_sts_token_version(catalog::IamState& state, std::int64_t version);

// The thirty entries of GetAccountSummary, by key.
std::map<std::string, std::int64_t> summary(const catalog::IamState& state);

// One entry of the authorization details: the result list it belongs to ("UserDetailList",
// "GroupDetailList", "RoleDetailList" or "Policies") and the detail object.
using Detail = std::pair<std::string, nlohmann::json>;

// "InvalidInput" (400) "Invalid authorization-details Filter" for a filter other than "User",
// "Role", "Group", "AWSManagedPolicy" and "LocalManagedPolicy".
void validate_filters(const std::vector<std::string>& filters);

// Offers the details of `state` that `filters` take (all with none), in listing order: users,
// groups, roles, then policies by ARN, from position `from` on (0 for all). Each is offered as a
// function that builds it, so that a walker that skips an entry does not pay for it; `visit`
// returns false to stop. The details before `from` are passed over by position, in O(log n) per
// section, except policies of one kind only, which cost a step each. Policy usage counts come
// from one pass over the principals, made only if a policy is built. Answers whether the
// listing holds at least `from` details.
bool walk_details(const catalog::IamState& state, const std::vector<std::string>& filters,
                  std::size_t from,
                  const std::function<bool(const std::function<Detail()>&)>& visit);

}  // namespace quoravin::services::iam::account
