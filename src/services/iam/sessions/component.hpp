// Sessions: role sessions (opened, re-checked, assumed, issued to the
// emulator's services and to workloads) and what they add to the caller's identity.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock, and the
// binding validators installed at start, each behind its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller_authority.hpp"
#include "models/iam/records.hpp"
#include "models/region.hpp"
#include "services/engine/component.hpp"
#include "services/iam/grants.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/sessions/role_session.hpp"
#include "services/invocation/directory_sessions.hpp"
#include "services/invocation/workload_regions.hpp"
#include "services/policy/evaluator.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin::services::iam::service_sessions {
struct ServiceSessionRequest;
}

namespace quoravin::services::iam::directory {

class IamComponents;

class Sessions final : public workload_identity::WorkloadSessions,
                       public invocation::WorkloadRegions,
                       private engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Role sessions. The session stored under the access key id, opened and re-checked (its
    // role still exists with the same id, or its binding is still vouched for); nothing when none
    // is stored. Expiry is not looked at. Throws AwsError: the protector's refusal, InternalFailure
    // "Corrupt STS session", InvalidClientTokenId "Role session no longer exists", and the
    // binding refusals.
    std::optional<sessions::RoleSession> session(std::string_view access_key_id) const;

    // The binding validators, installed by the assembly once their services stand; a second
    // installation replaces the first. Until then directory and grant sessions are refused.
    void set_directory_session_validator(
        std::shared_ptr<const invocation::DirectorySessionValidator> validator);
    void set_grant_session_validator(
        std::shared_ptr<const grants::GrantSessionValidator> validator);
    // Throw InvalidClientTokenId (403) for a binding no longer good, or the validator's refusal.
    void validate_directory_binding(const nlohmann::json& binding) const;
    void validate_grant_binding(const nlohmann::json& binding) const;

    // S3 Express directory sessions (directory_issue.cpp). The binding of the session stored
    // under the key: none for no session or one without a binding; the load's refusals.
    std::optional<nlohmann::json> directory_session_binding(std::string_view access_key_id) const;
    // CreateSession's credentials for `caller` on the bucket of `binding` (filled by S3; the
    // issuer's facts are added), decided as s3express:CreateSession with the bucket's
    // `authorization`: a session of at most 300 seconds under the scope policy of the binding's
    // mode. Throws AwsError ("Directory sessions cannot issue new sessions", "CreateSession
    // permission denied", "Parent session expired", "Session quota exceeded", …); a failure
    // stores nothing.
    sessions::RoleSession issue_directory_session(
        const authentication::VerifiedIdentity& caller, nlohmann::json binding,
        services::policy::ResourceAuthorization authorization);

    // STS AssumeRole: the caller takes the role when the role's trust policy allows it and, unless
    // the trust names the caller itself (or the caller is the root), its own policies allow
    // sts:AssumeRole on the role; a deny or a boundary without the action refuses. Stores the
    // sealed session in one transaction and returns it (its secret and token are never logged).
    // Throws AwsError; a failure stores nothing.
    sessions::RoleSession assume_role(const authentication::VerifiedIdentity& caller,
                                      std::string_view role_arn, std::string_view session_name,
                                      std::int64_t duration,
                                      const std::optional<std::string>& external_id,
                                      const std::optional<std::string>& policy,
                                      const std::vector<std::string>& policy_arns);

    // Service sessions: the emulator's own services acting with a customer's role.
    // The role when its ARN names a stored role exactly and its trust policy, each statement
    // scoped to the role, allows `service` (with aws:SourceArn when given) sts:AssumeRole.
    // Throws AwsError: the name check, NoSuchEntity, "AccessDenied" "Execution role does not
    // trust this service".
    models::iam::Role trusted_role(std::string_view role_arn, std::string_view service,
                                   const std::optional<std::string>& source_arn) const;
    // A stored session of the trusted role carrying the one session policy, for 60 to 3600
    // seconds within the role's maximum. Throws AwsError; a failure stores nothing.
    sessions::RoleSession issue_service_session_with_source(
        std::string_view role_arn, std::string_view service, std::string_view session_name,
        std::string_view policy, std::int64_t duration,
        const std::optional<std::string>& source_arn);
    // Draws, seals and stores the session in one transaction, which refuses a full store
    // ("LimitExceeded"), a role deleted or replaced since it was read ("AccessDenied") and a key
    // already stored. Throws AwsError; a failure stores nothing.
    sessions::RoleSession store_service_session(
        const service_sessions::ServiceSessionRequest& request);

    // S3 Access Grants sessions (grant_issue.cpp). Accepts the location role `role_arn` for the
    // instance `instance_arn`: the stored role of that name has exactly that ARN and its trust
    // policy (a statement list, "Service" principals read as "AWS", every "Resource" "*")
    // allows "access-grants.s3.amazonaws.com" sts:AssumeRole with the instance as
    // aws:SourceArn. Throws AwsError: the name check, NoSuchEntity, "AccessDenied" ("Location
    // role must belong to this account", "Invalid location trust policy", "Location role does
    // not trust S3 Access Grants").
    void validate_access_grants_role(std::string_view role_arn,
                                     std::string_view instance_arn) const;
    // A stored session of the location role under `policy` for `duration` seconds (900 to
    // 43200 within the role's maximum) carrying `binding`, once the role check passes and the
    // binding is vouched for. Throws AwsError ("DurationSeconds exceeds the location role
    // limit", the policy's validation, the store's refusals); a failure stores nothing.
    sessions::RoleSession issue_access_grant_session(std::string_view role_arn,
                                                     std::string_view instance_arn,
                                                     std::int64_t duration, std::string policy,
                                                     nlohmann::json binding);

    // Workload sessions (WorkloadSessions and WorkloadRegions). The role admitted for `kind`:
    // WorkloadCredentialError missing role (bad name, no role) or untrusted role.
    models::iam::Role admitted_role(std::string_view role_arn,
                                    models::workload::WorkloadKind kind) const;
    models::workload::AdmittedRole admit(std::string_view role_arn,
                                         models::workload::WorkloadKind kind) const override;
    models::workload::WorkloadCredentials issue(
        const models::workload::WorkloadGrant& grant) override;
    void revoke(std::string_view access_key_id) override;
    // The region named by the workload ARN of the live workload session of the key; nothing
    // for any other key, an expired session or one that does not load.
    std::optional<Region> region(std::string_view access_key_id) const override;

    // Identity resolution. The decision on `request` (built from the policies of the principal
    // that identity_policy_arn names) narrowed by the caller's session: its session policies, its
    // access-grant instance or its directory scope. A directory session's control operations on
    // its own bucket (creating it, deleting it, its policy, encryption and lifecycle) are
    // decided as its issuer's own request. A denial is a result, not an error.
    services::policy::EvaluationResult evaluate_identity(
        const authentication::VerifiedIdentity& identity,
        const services::policy::EvaluationRequest& request) const;
    // The caller's aws:userid: the session's user id, an IAM user's "id", or the account id.
    std::string identity_user_id(const authentication::VerifiedIdentity& identity) const;
    // The ARN whose policies govern the caller: a session's role, else the caller ARN.
    std::string identity_policy_arn(const authentication::VerifiedIdentity& identity) const;
    // True when the caller's own session scope must be authorized too (session policies or an
    // access grant).
    bool requires_session_authorization(std::string_view access_key_id) const;
    // The audit description of an ordinary session caller; nothing for any other key, a
    // directory session or a session that does not load.
    std::optional<models::caller_authority::SessionAttribution> session_attribution(
        std::string_view access_key_id) const;

  private:
    // The installed directory validator; InvalidClientTokenId "Directory provider unavailable"
    // when there is none.
    std::shared_ptr<const invocation::DirectorySessionValidator> directory_validator() const;
    services::policy::EvaluationResult evaluate_directory(
        const sessions::RoleSession& session,
        const services::policy::EvaluationRequest& request) const;
    // evaluate_identity for a caller whose stored session (if any) is already open.
    services::policy::EvaluationResult evaluate_opened(
        const std::optional<sessions::RoleSession>& session,
        const services::policy::EvaluationRequest& request) const;
    mutable std::mutex directory_validator_mutex_;
    std::shared_ptr<const invocation::DirectorySessionValidator> directory_validator_;
    mutable std::mutex grant_validator_mutex_;
    std::shared_ptr<const grants::GrantSessionValidator> grant_validator_;
};

}  // namespace quoravin::services::iam::directory
