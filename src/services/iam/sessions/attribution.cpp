// The audit description of a session caller: who issued the session and, for a workload, which
// function or task holds it.
#include "models/caller_authority.hpp"
#include "models/error.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/store.hpp"

namespace quoravin::services::iam::directory {

using models::caller_authority::SessionAttribution;

std::optional<SessionAttribution> Sessions::session_attribution(
    std::string_view access_key_id) const {
    std::optional<sessions::RoleSession> session;
    try {
        session = this->session(access_key_id);
    } catch (const AwsError&) {
        return std::nullopt;
    }
    if (!session || session->directory_binding) return std::nullopt;

    nlohmann::json attributes = {{"mfaAuthenticated", "false"}};
    if (session->issued) attributes["creationDate"] = models::date_time::rfc3339(*session->issued);
    SessionAttribution out;
    out.identity = {{"principalId", session->user_id},
                    {"sessionContext",
                     {{"sessionIssuer",
                       {{"type", "Role"},
                        {"principalId", session->role_id},
                        {"arn", session->role_arn},
                        {"accountId", state_.account()},
                        {"userName", sessions::role_name(session->role_arn)}}},
                      {"attributes", std::move(attributes)}}}};
    if (session->workload) out.workload = nlohmann::json(*session->workload);
    return out;
}

}  // namespace quoravin::services::iam::directory
