/*
 * Grants the exemption in two steps: the principal must be the owning account's root, then some
 * known service must list the action.
 */
#include "services/policy/root_exemption.hpp"

#include <algorithm>

#include "models/iam/arns.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::services::policy::root_exemption {

bool exempt(std::string_view principal, std::string_view account, std::string_view action) {
    // An empty account ends here, so an unknown owner exempts nobody.
    if (account.empty() || models::iam::iam_resource(principal, account) != "root") return false;
    const auto& services = models::service::known().all();
    return std::any_of(services.begin(), services.end(), [&](const auto& service) {
        const auto& calls = service.root_policy_calls;
        // The comparison is exact, case included.
        return std::find(calls.begin(), calls.end(), action) != calls.end();
    });
}

}  // namespace quoravin::services::policy::root_exemption
