// The IAM directory as the ServiceRoles of the S3 family: a role read once for a run of service
// decisions, and a service session of it.
#include "services/iam/service_roles.hpp"

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using models::error::AwsError;
using nlohmann::json;

// The role's trust policy with the role as the resource of every statement that names none, as
// compact JSON; none when the role is missing, has another ARN or its trust policy is unusable.
std::optional<std::string> amended_trust(const catalog::IamState& state, std::string_view role) {
    const auto slash = role.rfind('/');
    const std::string name(slash == std::string_view::npos ? role : role.substr(slash + 1));
    const auto* record = state.roles.find(name);
    if (record == nullptr || record->arn != role) return std::nullopt;
    json trust = models::json::parse_if(record->assume_role_policy).value_or(nullptr);
    if (!trust.is_object()) return std::nullopt;
    const auto statements = trust.find("Statement");
    if (statements == trust.end()) return std::nullopt;
    const auto amend = [&](json& statement) {
        if (!statement.is_object()) return false;
        if (!statement.contains("Resource") && !statement.contains("NotResource")) {
            statement["Resource"] = std::string(role);
        }
        return true;
    };
    if (statements->is_object()) {
        amend(*statements);
    } else if (statements->is_array()) {
        for (auto& statement : *statements) {
            if (!amend(statement)) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return trust.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

const std::string& IamServiceRoles::role_account() const { return state_.account(); }

invocation::RoleReading IamServiceRoles::read_role(std::string_view role) const {
    invocation::RoleReading out;
    out.role = std::string(role);
    const auto slash = role.rfind('/');
    try {
        validation::validate_name(slash == std::string_view::npos ? role : role.substr(slash + 1),
                                  64);
    } catch (const AwsError&) {
        return out;
    }
    state_.catalog().read([&](const catalog::IamState& state) {
        out.trust = amended_trust(state, role);
        if (!out.trust) return 0;
        auto policies = evaluation::principal::collect(state, role);
        out.identity = std::move(policies.identity);
        out.boundary = std::move(policies.boundary);
        return 0;
    });
    return out;
}

invocation::ServiceSession IamServiceRoles::issue_role_session(
    std::string_view role_arn, std::string_view service, std::string_view session_name,
    std::string_view policy, std::int64_t duration,
    const std::optional<std::string>& source_arn) const {
    auto session = state_.sessions().issue_service_session_with_source(
        role_arn, service, session_name, policy, duration, source_arn);
    return {std::move(session.key), std::move(session.secret), std::move(session.token)};
}

}  // namespace quoravin::services::iam::directory
