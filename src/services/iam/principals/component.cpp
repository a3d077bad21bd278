/*
 * Reads, creates, renames, moves and deletes users and groups in the IAM catalog. Arguments are
 * validated before the catalog is touched; refusals that depend on stored records are thrown
 * inside the transaction, against the same state the write would change. Creation builds the whole
 * record first and then hands it to add_principal. A rename replaces the record first and then
 * updates whatever refers to it, which for a user includes the ARN held in account settings, so
 * both old and new ARN are kept at hand. Deletion is left to the lifecycle functions.
 */
#include "services/iam/principals/component.hpp"

#include <functional>

#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/principals/lifecycle.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using nlohmann::json;

constexpr std::size_t max_users = 5000;
constexpr std::size_t max_groups = 300;

// Adds the new record under its name, within the account's limit for its kind, once `check`
// (which throws its refusal) passed.
template <class T, class Check>
void add_principal(catalog::Section<T>& records, std::string_view kind, const T& record,
                   std::size_t limit, Check&& check) {
    // Tested before the put, so the limit itself can be reached: with 299 groups a 300th is
    // stored, with 300 the next is refused. A duplicate name in a full section gets this error,
    // not the entity_exists one.
    if (records.size() >= limit) {
        throw AwsError("LimitExceeded", "IAM principal account limit exceeded", 409);
    }
    // The empty last argument exempts no record; move_principal passes the record's current name
    // there instead.
    if (principals::name_taken(records, record.name, {})) throw entity_exists(kind, record.name);
    check();
    records.put(record.name, record);
}

// Moves the record to `target` under `path`, its ARN following; the old ARN.
template <class T>
std::string move_principal(catalog::Section<T>& records, std::string_view kind,
                           std::string_view name, const std::string& target,
                           const std::optional<std::string>& new_path, std::string_view account) {
    const T* found = records.find(name);
    if (found == nullptr) throw no_such(kind, name);
    // A copy, because the erase below removes the entry that `found` points to.
    T record = *found;
    // In a path-only move `target` equals `name`, so the record's own entry must not count as a
    // clash; the last argument says which one to pass over.
    if (principals::name_taken(records, target, name)) throw entity_exists(kind, target);
    std::string old_arn = record.arn;
    if (new_path) record.path = *new_path;
    record.name = target;
    // Built from the path and name as they now stand, so a rename without a new path keeps the old
    // path in the ARN.
    record.arn = models::iam::entity_arn(account, kind, record.path, target);
    // Erase must come before put: when `target` equals `name`, the opposite order would delete the
    // record just stored.
    records.erase(name);
    records.put(target, std::move(record));
    return old_arn;
}

}  // namespace

json Principals::principal(std::string_view kind, std::string_view name) const {
    principals::validate(kind, name);
    return state_.catalog().read(
        [&](const IamState& state) { return catalog::principal(state, kind, name); });
}

std::vector<json> Principals::principals(std::string_view kind,
                                         std::string_view path_prefix) const {
    // There is no name to check when listing, so "x" stands in for one and the call serves to
    // check `kind`.
    principals::validate(kind, "x");
    const validation::IamPath prefix(path_prefix);
    return state_.catalog().read(
        [&](const IamState& state) { return catalog::principals(state, kind, prefix.text()); });
}

json Principals::create_principal(std::string_view kind, std::string_view name,
                                  std::string_view path, const std::vector<models::tag::Tag>& tags,
                                  const std::optional<std::string>& permissions_boundary) {
    principals::validate(kind, name);
    const validation::IamPath checked_path(path);
    validation::validate_tags(tags);
    if (permissions_boundary) {
        // Constructed for its check alone; the temporary is dropped and the record keeps the
        // caller's string.
        validation::PolicyArn{*permissions_boundary};
        role_extensions::reject_service_policy(*permissions_boundary);
    }
    // With `kind` already validated, whatever is not "user" is handled as a group. AIDA and AGPA
    // are the prefixes AWS gives to user and group ids.
    const bool user = kind == "user";
    const auto id = validation::entity_id(*state_.ids(), user ? "AIDA" : "AGPA");
    const auto arn = models::iam::entity_arn(state_.account(), kind, checked_path.text(), name);
    const auto created =
        models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
    if (!user) {
        const models::iam::Group group{
            std::string(name), id, arn, checked_path.text(), created, tags, {}, {}, {}};
        return state_.catalog().transact([&](IamState& state) {
            add_principal(state.groups, kind, group, max_groups, [&] {
                // Refused here rather than up front, so a full account or a taken name is reported
                // first. A malformed boundary ARN is still refused earlier, for groups too.
                if (permissions_boundary) {
                    throw AwsError("InvalidInput", "Groups cannot have permissions boundaries",
                                   400);
                }
            });
            return json(group);
        });
    }
    const models::iam::User record{
        std::string(name),   id, arn, checked_path.text(), created, tags, {}, {}, {},
        permissions_boundary};
    return state_.catalog().transact([&](IamState& state) {
        add_principal(state.users, kind, record, max_users, [&] {
            // Policies are looked up by ARN within the transaction, so the boundary exists in the
            // very state that receives the user.
            if (permissions_boundary && !state.policies.contains(*permissions_boundary)) {
                throw no_such("policy", *permissions_boundary);
            }
        });
        return json(record);
    });
}

void Principals::update_principal(std::string_view kind, std::string_view name,
                                  const std::optional<std::string>& new_name,
                                  const std::optional<std::string>& new_path) {
    principals::validate(kind, name);
    if (new_name) principals::validate(kind, *new_name);
    if (new_path) validation::IamPath{*new_path};
    state_.catalog().transact([&](IamState& state) {
        // Without a new name the target is the current one. The steps below still run: names are
        // replaced by themselves, while a user's changed ARN still has to reach the account
        // settings.
        const std::string target = new_name ? *new_name : std::string(name);
        if (kind == "group") {
            move_principal(state.groups, kind, name, target, new_path, state_.account());
            principals::lifecycle::rename_memberships(state, kind, name, target);
            // Credentials and account settings are followed for users only, so a group is finished
            // here.
            return;
        }
        const auto old_arn =
            move_principal(state.users, kind, name, target, new_path, state_.account());
        // Read back from the moved record, since move_principal returns only the old ARN.
        const auto new_arn = state.users.find(target)->arn;
        principals::lifecycle::rename_memberships(state, kind, name, target);
        principals::lifecycle::rename_credentials(state, name, target);
        // The keys are gathered first because the loop below puts into the section it would
        // otherwise be iterating.
        std::vector<std::string> keys;
        for (const auto& [key, value] : state.account_settings) keys.push_back(key);
        for (const auto& key : keys) {
            json value = *state.account_settings.find(key);
            principals::lifecycle::rename_reference(value, name, target, old_arn, new_arn);
            // Compares the rewritten copy with the stored value, so settings that do not mention
            // the user are not put again. When bob becomes rob, {"user":"bob"} is stored as
            // {"user":"rob"}, and {"user":"amy"} is left alone.
            if (!(value == *state.account_settings.find(key))) {
                state.account_settings.put(key, std::move(value));
            }
        }
    });
}

void Principals::delete_principal(std::string_view kind, std::string_view name) {
    principals::validate(kind, name);
    state_.catalog().transact(
        [&](IamState& state) { principals::lifecycle::delete_principal(state, kind, name); });
}

}  // namespace quoravin::services::iam::directory
