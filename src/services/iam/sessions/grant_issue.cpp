// S3 Access Grants sessions: the location role's trust check and the issuance of its sessions.
#include "services/iam/sessions/grant_issue.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "models/aws/arn.hpp"
#include "models/date_time.hpp"
#include "models/json/reader.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/service_sessions.hpp"
#include "services/iam/sessions/assume_role.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/validation.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::sessions {

namespace {

using nlohmann::json;

// Shared by the unreadable trust text and by the message for a deleted role, so both refusals
// carry the same code and status.
AwsError location_denied(std::string message) {
    return AwsError("AccessDenied", std::move(message), 403);
}

}  // namespace

std::string grant_trust(std::string_view policy) {
    // Text that does not parse becomes a JSON null, which fails the object test below, so broken
    // JSON and a valid non-object such as [1] end in the same refusal.
    json document = models::json::parse_if(policy).value_or(nullptr);
    if (!document.is_object()) {
        throw location_denied("Invalid location trust policy");
    }
    // Indexing inserts a null when the policy has no "Statement"; the next line turns that into
    // [null], and the loop then passes over the null.
    auto& statements = document["Statement"];
    if (!statements.is_array()) statements = json::array({statements});
    for (auto& statement : statements) {
        if (!statement.is_object()) continue;
        const auto principal = statement.find("Principal");
        // The whole principal is replaced, so members beside "Service" are dropped:
        // {"Service":"s","AWS":"a"} becomes {"AWS":"s"}. A principal such as "*" is not an object
        // and stays as it is.
        if (principal != statement.end() && principal->is_object() &&
            principal->contains("Service")) {
            *principal = json{{"AWS", (*principal)["Service"]}};
        }
        // The check asks about the role's own ARN, so "*" makes the statement cover it whatever
        // resource the text named.
        statement["Resource"] = "*";
    }
    return document.dump();
}

IssueMessages grant_session_messages() {
    return {"Grant session encoding failed",
            {"Session quota exceeded", "Session key collision"},
            location_denied("Location role was deleted")};
}

}  // namespace quoravin::services::iam::sessions

namespace quoravin::services::iam::directory {

namespace {

using nlohmann::json;

constexpr std::size_t max_location_role_name = 64;

// The fourth ":"-separated field of `arn`; empty unless another field follows it.
std::string region_field(std::string_view arn) {
    if (!models::aws::arn_field(arn, models::aws::ArnField::account)) return "";
    return std::string(models::aws::arn_region(arn));
}

// Finds the role by the name in the ARN alone; the account and path are not compared here, so a
// caller that cares must compare the ARN of the result. The name is validated before the catalog
// is read, and the role is returned by value for use after the read ends.
models::iam::Role location_role(const IamComponents& iam, std::string_view role_arn) {
    const auto name = sessions::role_name(role_arn);
    validation::validate_name(name, max_location_role_name);
    return iam.catalog().read(
        [&](const catalog::IamState& state) { return catalog::role(state, name); });
}

}  // namespace

void Sessions::validate_access_grants_role(std::string_view role_arn,
                                           std::string_view instance_arn) const {
    const auto role = location_role(state_, role_arn);
    // The lookup used the name only, so this comparison is what refuses an ARN of another account,
    // and also role/pathed when the stored role is role/team/pathed.
    if (role.arn != role_arn) {
        throw AwsError("AccessDenied", "Location role must belong to this account", 403);
    }
    const auto trust = sessions::grant_trust(role.assume_role_policy);
    const auto now = state_.clock()->now();
    services::policy::EvaluationRequest request;
    request.action = "sts:AssumeRole";
    request.resource = std::string(role_arn);
    // The service name is passed as a plain principal, which matches because grant_trust moved
    // "Service" values under "AWS".
    request.principal = std::string(sessions::access_grants_service);
    // These values let the trust policy's conditions narrow the grant, for example to one instance
    // ARN or one source account.
    request.context["aws:SourceArn"] = {std::string(instance_arn)};
    request.context["aws:SourceAccount"] = {state_.account()};
    request.context["aws:PrincipalIsAWSService"] = {"true"};
    request.context["aws:PrincipalServiceName"] = {std::string(sessions::access_grants_service)};
    request.context["aws:CurrentTime"] = {models::date_time::rfc3339(now)};
    request.context["aws:EpochTime"] = {std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())};
    request.context["aws:RequestedRegion"] = {region_field(instance_arn)};
    request.resource_policies.push_back(
        services::policy::PolicyDocument::compiled("access-grants-trust", trust));
    const services::policy::PolicyEvaluator evaluator;
    // An explicit deny and the mere absence of an allow are refused alike.
    if (evaluator.evaluate(request).decision != services::policy::Decision::Allowed) {
        throw AwsError("AccessDenied", "Location role does not trust S3 Access Grants", 403);
    }
}

sessions::RoleSession Sessions::issue_access_grant_session(std::string_view role_arn,
                                                           std::string_view instance_arn,
                                                           std::int64_t duration,
                                                           std::string policy, json binding) {
    // The role check comes before the binding check, so a role that does not trust the service is
    // reported even when no grant validator is set.
    validate_access_grants_role(role_arn, instance_arn);
    validate_grant_binding(binding);
    auto role = location_role(state_, role_arn);
    // One refusal covers both fixed bounds and the role's own maximum: 899 fails the lower bound,
    // and 3600 fails for a role limited to 1800. The test must precede the move of the role into
    // the request.
    if (duration < sessions::min_grant_duration || duration > sessions::max_grant_duration ||
        duration > role.max_session_duration) {
        throw AwsError("InvalidRequest", "DurationSeconds exceeds the location role limit", 400);
    }
    validation::PolicyDocument::validate_identity(policy, sessions::session_policy_limit);
    service_sessions::ServiceSessionRequest request;
    request.policies.push_back(std::move(policy));
    request.session_name = "access-grants-" + state_.ids()->uuid();
    request.role = std::move(role);
    // The session carries the ARN that passed the trust check.
    request.role.arn = std::string(role_arn);
    request.duration = duration;
    request.grant_binding = std::move(binding);
    return store_service_session(request);
}

}  // namespace quoravin::services::iam::directory
