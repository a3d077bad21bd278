/*
 * Carries the renaming or deletion of a user or group through the state that refers to it. Both go
 * through rewrite_memberships, which selects the other kind's records and applies a callable to
 * each list. Account settings are walked recursively as JSON: references looks for a user,
 * rename_reference replaces one, and names_user decides for both which members hold a user name.
 * The rename functions leave the principal's own record to the caller, whereas delete_principal
 * checks for dependents and erases the record itself.
 */
#include "services/iam/principals/lifecycle.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "models/aws/text.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::services::iam::principals::lifecycle {

namespace {

using catalog::IamState;
using nlohmann::json;

// The match is exact and case-sensitive: "UserName" counts, "Username" does not. A spelling added
// here affects both what a rename rewrites and what blocks a deletion.
bool names_user(std::string_view member) {
    return member == "user" || member == "username" || member == "UserName" ||
           member == "user_name";
}

// Looks for "mfa" anywhere in the lowercased key, so "VirtualMFA" matches as well. Only deletion
// filters settings this way; a rename goes through all of them.
bool mentions_mfa(std::string_view key) {
    return models::aws::lower(key).find("mfa") != std::string::npos;
}

// Applies `rewrite` to the membership list of every record of `section` (`list` picks it),
// storing the records whose list changes.
template <class T, class List, class Rewrite>
void rewrite_lists(catalog::Section<T>& section, List list, Rewrite& rewrite) {
    // Copied out first, so that records can be edited below without changing the section during
    // iteration.
    std::vector<std::string> keys;
    for (const auto& [key, record] : section) keys.push_back(key);
    for (const auto& key : keys) {
        // A copy, to be compared with the stored list afterwards. `list` is generic because it is
        // applied both to the record from find and to the one from edit.
        std::vector<std::string> names = list(*section.find(key));
        rewrite(names);
        // A new name may belong elsewhere in the order: renaming bob to zed turns amy, bob, cat
        // into amy, zed, cat, which sorts to amy, cat, zed. A list stored out of order is also put
        // right here, even if it lacks the name.
        sort_names(names);
        if (names != list(*section.find(key))) list(*section.edit(key)) = std::move(names);
    }
}

// Applies `rewrite` to the membership list of every record of the other kind.
template <class Rewrite>
void rewrite_memberships(IamState& state, std::string_view kind, Rewrite rewrite) {
    // `kind` is that of the principal being changed, not of the records being edited.
    if (kind == "user") {
        rewrite_lists(
            state.groups, [](auto& group) -> auto& { return group.users; }, rewrite);
    } else {
        rewrite_lists(
            state.users, [](auto& user) -> auto& { return user.groups; }, rewrite);
    }
}

}  // namespace

bool references(const json& value, std::string_view user_name, std::string_view user_id) {
    if (value.is_object()) {
        for (const auto& [member, inner] : value.items()) {
            if (inner.is_string()) {
                const auto& text = inner.get_ref<const std::string&>();
                if ((names_user(member) && text == user_name) ||
                    (member == "user_id" && text == user_id)) {
                    return true;
                }
            }
            // Goes on into values that did not match, so {"devices":[{"user":"bob"}]} is found
            // through the array. A bare string, as in {"users":["bob"]}, has no recognised member
            // of its own and does not count.
            if (references(inner, user_name, user_id)) return true;
        }
        return false;
    }
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(), [&](const json& element) {
            return references(element, user_name, user_id);
        });
    }
    return false;
}

void rename_reference(json& value, std::string_view old_name, std::string_view new_name,
                      std::string_view old_arn, std::string_view new_arn) {
    if (value.is_string()) {
        // An ARN is replaced wherever it is the whole string, but not inside a longer one.
        if (value.get_ref<const std::string&>() == old_arn) value = std::string(new_arn);
    } else if (value.is_array()) {
        for (json& element : value) rename_reference(element, old_name, new_name, old_arn, new_arn);
    } else if (value.is_object()) {
        for (auto& [member, inner] : value.items()) {
            // Names are replaced only under the members names_user accepts, so
            // {"user":"bob","note":"bob"} changes in "user" alone. A name member holding something
            // else takes the other branch, where an old ARN is still replaced.
            if (names_user(member) && inner.is_string() &&
                inner.get_ref<const std::string&>() == old_name) {
                inner = std::string(new_name);
            } else {
                rename_reference(inner, old_name, new_name, old_arn, new_arn);
            }
        }
    }
}

void rename_memberships(IamState& state, std::string_view kind, std::string_view old_name,
                        std::string_view new_name) {
    rewrite_memberships(state, kind, [&](std::vector<std::string>& names) {
        for (auto& entry : names) {
            if (entry == old_name) entry = std::string(new_name);
        }
    });
}

void rename_credentials(IamState& state, std::string_view old_name, std::string_view new_name) {
    for (const auto& id : state.credentials.of_user_name(old_name)) {
        // Changes the owner on a copy and puts it back under the same id. After a path-only move
        // both names are equal and the credential is stored as it was.
        auto renamed = *state.credentials.find(id);
        renamed.user_name = std::string(new_name);
        state.credentials.put(id, std::move(renamed));
    }
}

namespace {

AwsError conflict() {
    return AwsError("DeleteConflict", "Cannot delete IAM principal while dependents exist", 409);
}

// Refuses a record that still holds policies or memberships (`members`).
template <class T>
void check_unused(const T& record, const std::vector<std::string>& members) {
    // `members` is passed separately because a group keeps the list as `users` and a user as
    // `groups`, while the policy fields have the same names on both.
    if (!record.attached.empty() || !record.inline_policies.empty() || !members.empty()) {
        throw conflict();
    }
}

}  // namespace

void delete_principal(IamState& state, std::string_view kind, std::string_view name) {
    if (kind == "group") {
        const auto* group = state.groups.find(name);
        if (group == nullptr) throw directory::no_such(kind, name);
        check_unused(*group, group->users);
        state.groups.erase(name);
    } else {
        const auto* user = state.users.find(name);
        if (user == nullptr) throw directory::no_such(kind, name);
        check_unused(*user, user->groups);
        // Checked by name and by id, so a credential tied to the user through either one blocks
        // the deletion.
        if (!state.credentials.of_user_name(name).empty() ||
            !state.credentials.of_user_id(user->id).empty()) {
            throw conflict();
        }
        // Only settings with an MFA key can block; others may name the user and are left
        // unchanged.
        for (const auto& [key, value] : state.account_settings) {
            if (mentions_mfa(key) && references(*value, name, user->id)) throw conflict();
        }
        // Must follow the checks above, which read `user->id` through a pointer into this section.
        state.users.erase(name);
    }
    // Entries can remain although check_unused passed, because it looked only at the deleted
    // record's own list.
    rewrite_memberships(state, kind, [&](std::vector<std::string>& names) {
        std::erase(names, std::string(name));
    });
}

}  // namespace quoravin::services::iam::principals::lifecycle
