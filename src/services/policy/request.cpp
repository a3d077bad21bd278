/*
 * Turns a decision into its fixed text; the final return also serves ImplicitDeny, so no path ends
 * without a value.
 */
#include "services/policy/request.hpp"

namespace quoravin::services::policy {

std::string_view to_string(Decision decision) {
    switch (decision) {
        case Decision::Allowed:
            return "allowed";
        case Decision::ExplicitDeny:
            return "explicitDeny";
        case Decision::ImplicitDeny:
            break;
    }
    return "implicitDeny";
}

}  // namespace quoravin::services::policy
