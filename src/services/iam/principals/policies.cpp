// Inline policies, attached managed policies and the permissions boundary of users and groups.
#include "services/iam/principals/policies.hpp"

#include <algorithm>

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace {

using catalog::IamState;
using nlohmann::json;

// The limit applies to the name of an inline policy, whether it is read, put or deleted. It is
// separate from the length limit of the user or group name, which principals::validate checks.
constexpr std::size_t max_policy_name = 128;
constexpr std::size_t max_attached = 10;

// The policies the user or group holds; NoSuchEntity when there is none.
struct Held {
    // Both members refer into the state given to held_by, so a Held is usable only while that
    // state lives and stays unchanged. The callers here use it inside the read callback that
    // supplied the state.
    const std::vector<std::string>& attached;
    const std::map<std::string, std::string>& inline_policies;
};
Held held_by(const IamState& state, std::string_view kind, std::string_view name) {
    // A kind other than "group" is looked up as a user, so callers run principals::validate on the
    // kind first.
    if (kind == "group") {
        if (const auto* group = state.groups.find(name)) {
            return {group->attached, group->inline_policies};
        }
    } else if (const auto* user = state.users.find(name)) {
        return {user->attached, user->inline_policies};
    }
    throw directory::no_such(kind, name);
}

// The limit of one inline document, and of all of them together.
std::size_t inline_limit(std::string_view kind) { return kind == "user" ? 2048 : 5120; }

}  // namespace

namespace principals {

void set_user_boundary(IamState& state, std::string_view user_name,
                       const std::optional<std::string>& policy_arn) {
    // Both lookups throw before the assignment, so a refusal leaves the old boundary in place.
    // Without an ARN this check is skipped and the boundary is cleared.
    if (policy_arn && !state.policies.contains(*policy_arn)) {
        throw directory::no_such("policy", *policy_arn);
    }
    require_user(state, user_name).permissions_boundary = policy_arn;
}

}  // namespace principals

namespace directory {

std::string Principals::principal_policy(std::string_view kind, std::string_view name,
                                  std::string_view policy_name) const {
    validation::validate_name(policy_name, max_policy_name);
    principals::validate(kind, name);
    // The callback returns a copy of the text, so nothing refers to the state once the read has
    // ended. A missing user or group throws from held_by, which leaves the empty result to mean a
    // missing policy alone.
    auto found = state_.catalog().read([&](const IamState& state) -> std::optional<std::string> {
        const auto& policies = held_by(state, kind, name).inline_policies;
        const auto policy = policies.find(std::string(policy_name));
        if (policy == policies.end()) return std::nullopt;
        return policy->second;
    });
    if (!found) throw no_such("inline policy", policy_name);
    return std::move(*found);
}

void Principals::put_principal_policy(std::string_view kind, std::string_view name,
                               std::string_view policy_name, std::string_view document) {
    principals::validate(kind, name);
    validation::validate_name(policy_name, max_policy_name);
    const std::size_t limit = inline_limit(kind);
    try {
        validation::PolicyDocument::validate_identity(document, limit);
    } catch (AwsError& error) {
        // The error is caught by reference, so the bare throw passes on the same object with its
        // new status. Other codes keep theirs.
        if (error.code == "LimitExceeded") error.status = 409;
        throw;
    }
    state_.catalog().transact([&](IamState& state) {
        principals::change_principal(state, kind, name, [&](auto& record) {
            auto& policies = record.inline_policies;
            // The new text is stored before the sum, so a replaced document no longer counts. For
            // a user with "big" at 1500, adding 600 gives 2100 and exceeds 2048; once "big" is
            // replaced by 1300, the same addition gives 1900 and fits. The throw below comes after
            // the record has changed, so it relies on transact not keeping the state of a callback
            // that throws.
            policies[std::string(policy_name)] = std::string(document);
            std::size_t total = 0;
            for (const auto& [key, text] : policies) total += validation::policy_size(text);
            if (total > limit) {
                throw AwsError("LimitExceeded", "Inline policy aggregate size limit exceeded", 409);
            }
        });
    });
}

void Principals::delete_principal_policy(std::string_view kind, std::string_view name,
                                  std::string_view policy_name) {
    principals::validate(kind, name);
    validation::validate_name(policy_name, max_policy_name);
    state_.catalog().transact([&](IamState& state) {
        principals::change_principal(state, kind, name, [&](auto& record) {
            // The erase returns the number of entries removed, so 0 means the user or group exists
            // but has no policy of this name.
            if (record.inline_policies.erase(std::string(policy_name)) == 0) {
                throw no_such("inline policy", policy_name);
            }
        });
    });
}

void Principals::attach_principal_policy(std::string_view kind, std::string_view name,
                                  std::string_view policy_arn, bool attach) {
    principals::validate(kind, name);
    // The temporary is built only for the check in its constructor, which throws on a malformed
    // ARN.
    validation::PolicyArn{policy_arn};
    if (attach) role_extensions::reject_service_policy(policy_arn);
    state_.catalog().transact([&](IamState& state) {
        // The policy is looked up first, so when policy and principal are both missing the error
        // names the policy. This holds for detaching too.
        if (!state.policies.contains(policy_arn)) throw no_such("policy", policy_arn);
        principals::change_principal(state, kind, name, [&](auto& record) {
            auto& attached = record.attached;
            const bool present =
                std::find(attached.begin(), attached.end(), policy_arn) != attached.end();
            // Attaching a policy that is already present matches neither branch and succeeds. The
            // limit is therefore tested for new entries only: with ten attached, repeating one of
            // them passes and an eleventh throws.
            if (attach && !present) {
                if (attached.size() >= max_attached) {
                    throw AwsError("LimitExceeded", "Managed policy attachment limit exceeded",
                                   409);
                }
                attached.emplace_back(policy_arn);
            } else if (!attach) {
                if (!present) throw no_such("policy attachment", policy_arn);
                std::erase(attached, std::string(policy_arn));
            }
            // Sorting after each change keeps the list in byte order, whatever the order of
            // attachment.
            principals::sort_names(attached);
        });
    });
}

std::vector<json> Principals::attached_principal_policies(std::string_view kind,
                                                   std::string_view name) const {
    principals::validate(kind, name);
    return state_.catalog().read([&](const IamState& state) {
        return catalog::attached_policies(state, held_by(state, kind, name).attached);
    });
}

void Principals::put_user_boundary(std::string_view user_name,
                            const std::optional<std::string>& policy_arn) {
    principals::validate("user", user_name);
    if (policy_arn) {
        validation::PolicyArn{*policy_arn};
        role_extensions::reject_service_policy(*policy_arn);
    }
    // The policy's existence is checked in the same transaction that stores its ARN, so the policy
    // cannot vanish between the two steps.
    state_.catalog().transact(
        [&](IamState& state) { principals::set_user_boundary(state, user_name, policy_arn); });
}

}  // namespace directory

}  // namespace quoravin::services::iam
