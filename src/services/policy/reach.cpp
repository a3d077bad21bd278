/*
 * Folds the statements of all the policies into two flags without evaluating a request. An allow
 * counts when its action could fit the family at all, a deny only when nothing narrows it.
 */
#include "services/policy/reach.hpp"

#include "services/policy/document.hpp"
#include "services/policy/matching.hpp"

namespace quoravin::services::policy {

Reach reach(const std::vector<PolicyDocument>& set, std::string_view prefix) {
    const auto actions = matching::decode(prefix, true);
    Reach out;
    for (const auto& policy : set) {
        // Declared outside the inner loop so that a reading placed in it lives while its
        // statements are walked.
        std::shared_ptr<const document::CompiledPolicy> fresh;
        for (const auto& statement : document::reading_of(policy, fresh).statements()) {
            if (statement.allow) {
                // Its resource, principal and condition may all fit some request.
                out.may_allow = out.may_allow || statement.action.may_apply_within(actions);
            } else if (!out.denies_all) {
                // Each deny is judged alone: two that cover the family only together leave the
                // flag false.
                out.denies_all = !statement.condition &&
                                 statement.principals == document::Principals::Absent &&
                                 statement.action.applies_throughout(actions) &&
                                 statement.resource.applies_throughout({});
            }
        }
    }
    return out;
}

}  // namespace quoravin::services::policy
