// Group membership: the user's "groups" and the group's "users" lists, changed together.
#include <algorithm>

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using nlohmann::json;

constexpr std::size_t max_groups_per_user = 10;

}  // namespace

std::vector<json> Principals::group_users(std::string_view group_name) const {
    principals::validate("group", group_name);
    // An absent group is refused with NoSuchEntity, but a listed name that has no user record is
    // left out of the result.
    return state_.catalog().read([&](const IamState& state) {
        return catalog::group_users(state, catalog::group(state, group_name));
    });
}

std::vector<json> Principals::groups_for_user(std::string_view user_name) const {
    principals::validate("user", user_name);
    return state_.catalog().read([&](const IamState& state) {
        return catalog::groups_for_user(state, catalog::user(state, user_name));
    });
}

void Principals::change_group_membership(std::string_view user_name, std::string_view group_name,
                                         bool add) {
    principals::validate("user", user_name);
    principals::validate("group", group_name);
    state_.catalog().transact([&](IamState& state) {
        // The user is looked up first, so it is the one reported when both are missing. Both
        // references point into the transaction's working state, so changing the lists changes the
        // records.
        auto& groups = principals::require_user(state, user_name).groups;
        auto& users = principals::require_group(state, group_name).users;
        // The user's list alone decides membership; the group's list is then changed to match.
        const bool member = std::find(groups.begin(), groups.end(), group_name) != groups.end();
        if (!add) {
            if (!member) throw no_such("group membership", user_name);
            std::erase(groups, std::string(group_name));
            std::erase(users, std::string(user_name));
        } else if (!member) {
            // Applies only to a new membership, so repeating an existing one succeeds even with 10
            // groups. A user with 9 groups may join a tenth; the next is refused.
            if (groups.size() >= max_groups_per_user) {
                throw AwsError("LimitExceeded", "A user cannot belong to more than 10 groups", 409);
            }
            groups.emplace_back(group_name);
            users.emplace_back(user_name);
        }
        // Entries are appended above, so sorting restores name order on both sides before the
        // transaction ends.
        principals::sort_names(groups);
        principals::sort_names(users);
    });
}

}  // namespace quoravin::services::iam::directory
