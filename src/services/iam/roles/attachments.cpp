// Role inline policies and attached managed policies.
#include <algorithm>

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;

constexpr std::size_t max_role_policy_name = 128;
constexpr std::size_t max_role_inline = 10240;  // one document, and all of a role's together
// The tenth managed policy is accepted, the eleventh refused.
constexpr std::size_t max_role_attached = 10;

}  // namespace

// The search runs on the copy of the role that role() returns. That call also checks the role's
// name and throws when the role is missing.
std::string Roles::role_policy(std::string_view role_name, std::string_view policy_name) const {
    validation::validate_name(policy_name, max_role_policy_name);
    const auto stored = role(role_name);
    const auto found = stored.inline_policies.find(std::string(policy_name));
    if (found == stored.inline_policies.end()) throw no_such("role policy", policy_name);
    return found->second;
}

// The order of the checks decides which error is reported: policy name, document, role name, then
// the role's existence, its path and the total size.
void Roles::put_role_policy(std::string_view role_name, std::string_view policy_name,
                            std::string_view document) {
    validation::validate_name(policy_name, max_role_policy_name);
    validation::PolicyDocument::validate_identity(document, max_role_inline);
    validation::validate_name(role_name, roles::max_role_name);
    state_.catalog().transact([&](IamState& state) {
        const auto* stored = state.roles.find(role_name);
        if (stored == nullptr) throw no_such("role", role_name);
        roles::refuse_service_linked(stored->path);
        // The new total is worked out on a copy, so a refusal leaves the role as it was. A
        // document of the same name is replaced before the sum, and its old size does not count.
        // With 6000 stored as "one", adding 5000 as "two" gives 11000 and is refused; 4240 gives
        // exactly 10240 and fits.
        auto policies = stored->inline_policies;
        policies.insert_or_assign(std::string(policy_name), std::string(document));
        std::size_t total = 0;
        for (const auto& [name, text] : policies) total += validation::policy_size(text);
        if (total > max_role_inline) {
            throw AwsError("LimitExceeded", "Role inline policies exceed aggregate size limit",
                           409);
        }
        // The role is opened for change once nothing is left to refuse.
        roles::require_mut(state, role_name).inline_policies = std::move(policies);
    });
}

void Roles::delete_role_policy(std::string_view role_name, std::string_view policy_name) {
    // Called for what it throws; the text it returns is dropped. A missing role or policy is thus
    // reported ahead of a service-linked role.
    role_policy(role_name, policy_name);
    roles::refuse_service_linked(role(role_name).path);
    state_.catalog().transact([&](IamState& state) {
        // The checks above ran in reads of their own, so the role is looked up again here, and one
        // that is gone by then gives NoSuchEntity.
        roles::require_mut(state, role_name).inline_policies.erase(std::string(policy_name));
    });
}

void Roles::attach_role_policy(std::string_view role_name, std::string_view policy_arn) {
    validation::validate_name(role_name, roles::max_role_name);
    // Built for the check in its constructor and dropped at once.
    validation::PolicyArn{policy_arn};
    role_extensions::reject_service_policy(policy_arn);
    state_.catalog().transact([&](IamState& state) {
        // The policy is looked up before the role: when both are missing, the error names the
        // policy.
        if (!state.policies.contains(policy_arn)) throw no_such("policy", policy_arn);
        const auto* stored = state.roles.find(role_name);
        if (stored == nullptr) throw no_such("role", role_name);
        roles::refuse_service_linked(stored->path);
        const auto& attached = stored->attached;
        // Already attached: the state stays as it is, and nothing is saved.
        if (std::find(attached.begin(), attached.end(), policy_arn) != attached.end()) return;
        // Comes after the search for a repeat, so attaching one of ten attached policies again
        // still succeeds.
        if (attached.size() >= max_role_attached) {
            throw AwsError("LimitExceeded", "Role managed policy limit reached", 409);
        }
        roles::require_mut(state, role_name).attached.emplace_back(policy_arn);
    });
}

// The ARN's form is not checked here. A text that is no ARN is simply not on the list and gives
// NoSuchEntity for the kind "policy attachment".
void Roles::detach_role_policy(std::string_view role_name, std::string_view policy_arn) {
    const auto stored = role(role_name);
    roles::refuse_service_linked(stored.path);
    if (std::find(stored.attached.begin(), stored.attached.end(), policy_arn) ==
        stored.attached.end()) {
        throw no_such("policy attachment", policy_arn);
    }
    state_.catalog().transact([&](IamState& state) {
        // Removes equal entries and keeps the others in the order in which they were attached.
        std::erase(roles::require_mut(state, role_name).attached, std::string(policy_arn));
    });
}

std::optional<std::string> Roles::role_boundary(std::string_view name) const {
    return state_.catalog().read(
        [&](const catalog::IamState& state) { return catalog::role_boundary(state, name); });
}

// Works on the list it is handed and reads no role, so the caller decides whose attachments are
// meant.
std::vector<std::pair<std::string, std::string>> Roles::attached_policies_under(
    const std::vector<std::string>& attached, std::string_view path_prefix) const {
    return state_.catalog().read([&](const catalog::IamState& state) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& arn : attached) {
            // An ARN without a stored policy drops out silently.
            if (const auto* policy = state.policies.find(arn)) {
                out.emplace_back(policy->name, policy->arn);
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const auto& left, const auto& right) {
            return left.second < right.second;
        });
        // An ARN that PolicyArn refuses takes its entry out of the result; the exception does not
        // end the whole listing.
        std::erase_if(out, [&](const auto& pair) {
            try {
                validation::PolicyArn{pair.second};
            } catch (const AwsError&) {
                return true;
            }
            // The prefix is compared as plain text: "/a" also takes a policy under "/ab/".
            return !state.policies.find(pair.second)->path.starts_with(path_prefix);
        });
        return out;
    });
}

}  // namespace quoravin::services::iam::directory
