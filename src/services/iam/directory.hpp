// Iam: the one IAM directory object of the installation. It owns the IAM catalog and the
// collaborators that IAM operations need (account, identifier source, clock, secret sealing,
// secret bytes, background runner, account-root credentials), and answers request
// authentication. Built once at start (the builders run before it is shared), then shared by
// reference counting; safe to use from any thread, since its state is reached only through the
// catalog's lock and everything else is fixed once built.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/snapshot_store.hpp"
#include "models/authorization.hpp"
#include "models/config/iam_enforcement.hpp"
#include "models/endpoint.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "models/tag.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/instance_profiles.hpp"
#include "services/iam/authentication/activity.hpp"
#include "services/iam/account/account.hpp"
#include "services/iam/authentication/authenticator.hpp"
#include "services/iam/authentication/reports.hpp"
#include "services/iam/authentication/credential_source.hpp"
#include "services/iam/authentication/identity.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/directory_sessions.hpp"
#include "services/iam/evaluation/evaluator.hpp"
#include "services/iam/grants.hpp"
#include "services/iam/paging.hpp"
#include "services/iam/policies/policies.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/sessions/role_session.hpp"
#include "services/iam/standalone/delegations.hpp"
#include "services/ids/id_source.hpp"
#include "services/partitions/caller.hpp"
#include "services/s3/versioning/mfa_verifier.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin::clients::catalog::protection {
class SecretProtector;
}

namespace quoravin::models::endpoint {
class Endpoint;
}

namespace quoravin::services::iam::service_sessions {
struct ServiceSessionRequest;
}

namespace quoravin::services::iam::directory {

using authentication::RootCredentials;

// "NoSuchEntity" (404): "The <kind> with name <name> cannot be found."
AwsError no_such(std::string_view kind, std::string_view name);
// "EntityAlreadyExists" (409): "<kind> with name <name> already exists."
AwsError entity_exists(std::string_view kind, std::string_view name);

// The state of a directory that has never been saved: the six AWS managed policies, all created
// at `now`, and nothing else.
catalog::IamState seeded_state(clock::WallTime now);

// The owner and opened secret of one long-term access key. Holds a secret: never log it.
struct AccessKeyIdentity {
    std::string user_name;
    std::string user_id;
    std::string secret;
    std::string status;
};

// How the audit trail describes a session caller: the identity object merged into the record's
// user identity, and the workload holding the session when there is one.
struct SessionAttribution {
    nlohmann::json identity;
    std::optional<nlohmann::json> workload;
};

class Iam : public std::enable_shared_from_this<Iam>,
            public workload_identity::WorkloadSessions,
            public partitions::caller::WorkloadRegions,
            public ec2::instance_profiles::InstanceProfiles,
            public s3::versioning::MfaVerifier {
  public:
    // A directory over the seeded state with no store, a protector under a key of this process
    // only, OS secrets, no background runner and no root credentials.
    Iam(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock);
    Iam(const Iam&) = delete;
    Iam& operator=(const Iam&) = delete;

    // A directory bound to the catalog store and its change log, holding the stored state with
    // the log replayed onto it, and sealing secrets with `protector` (the one whose key outlives
    // the process, like the store's own) and drawing them from `secrets`. A store is never
    // paired with the throw-away protector: the secrets it keeps would not open after a restart.
    // Throws AwsError: the store's or the log's refusal or the catalog's (schema, account,
    // corrupt state); InternalFailure when the protector or the secret source is missing.
    static std::shared_ptr<Iam> with_store(
        std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
        std::shared_ptr<clients::catalog::SnapshotStore> store,
        std::shared_ptr<clients::catalog::ChangeLog> log,
        std::shared_ptr<const clients::catalog::protection::SecretProtector> protector,
        std::shared_ptr<const credentials::SecretSource> secrets);

    // Graceful stop: flushes the pending activity notes (a failure is logged and the notes are
    // lost), then writes the catalog document when anything was logged since it was last
    // written. Throws the store's or the log's error.
    void stop();

    // Start-up builders; each replaces one collaborator and returns the directory.
    Iam& with_background(std::shared_ptr<background::Background> background);
    Iam& with_root_credentials(RootCredentials root);
    Iam& with_credential_protection(
        std::shared_ptr<const clients::catalog::protection::SecretProtector> protector,
        std::shared_ptr<const credentials::SecretSource> secrets);

    const std::string& account() const { return account_; }
    catalog::IamCatalog& catalog() { return catalog_; }
    const catalog::IamCatalog& catalog() const { return catalog_; }
    const ids::IdSourceHandle& ids() const { return ids_; }
    const clock::ClockHandle& clock() const { return clock_; }
    const std::shared_ptr<const clients::catalog::protection::SecretProtector>& protector() const {
        return protector_;
    }
    const std::shared_ptr<const credentials::SecretSource>& secrets() const { return secrets_; }
    // Null until the assembly installs one.
    const std::shared_ptr<background::Background>& background() const { return background_; }

    // The long-term access key stored under `access_key_id` (a credential of kind "access"),
    // with its secret opened; nothing when there is none. Throws AwsError when the secret does
    // not open ("Invalid encrypted credential" when it is not UTF-8).
    std::optional<AccessKeyIdentity> access_key_identity(std::string_view access_key_id) const;

    // Long-term user credentials (the records of `credentials`). Every operation throws
    // AwsError; a failure changes nothing. Secrets are sealed and drawn outside the lock.

    // A new credential id: `prefix` and 16 characters drawn from `source`.
    static std::string credential_id(const credentials::SecretSource& source,
                                     std::string_view prefix);
    // The members every user credential shares, for an existing user (checked and read here):
    // kind, id, user_name, user_id, status "Active" and created.
    models::iam::Credential credential_base(std::string_view user_name, std::string_view kind,
                                            std::string_view id) const;
    // Stores the complete new record when its owner still exists with the same id, it is no
    // duplicate and the owner holds fewer than `limit` records of its kind (and service);
    // returns its public view.
    nlohmann::json add_credential(const models::iam::Credential& record, std::size_t limit);
    // The public views of the user's records of `kind`, in id order.
    std::vector<nlohmann::json> credentials_for(std::string_view user_name,
                                                std::string_view kind) const;
    // Sets the status ("Active" or "Inactive") of the user's record of `kind`.
    void update_credential(std::string_view user_name, std::string_view kind, std::string_view id,
                           std::string_view status);
    void delete_credential(std::string_view user_name, std::string_view kind, std::string_view id);
    // A new access key of the user: its public view with "secret" holding the plain secret
    // access key, the only time it is shown.
    nlohmann::json create_access_key(std::string_view user_name);
    // The console modes' automatic key pair (key id, secret), made with its user "quoravin-ui"
    // on first use and reused afterwards; refused under the enforced modes and once revoked.
    std::pair<std::string, std::string> ui_credentials(models::config::IamEnforcement mode);

    // SSH public keys and signing certificates. The uploads check the body before the user and
    // return the public view of the stored record; ssh_key_body gives the user's key with its
    // "body" in the encoding asked for ("SSH" or "PEM") and changes nothing.
    nlohmann::json upload_ssh_key(std::string_view user_name, std::string_view body);
    nlohmann::json ssh_key_body(std::string_view user_name, std::string_view id,
                                std::string_view encoding) const;
    nlohmann::json upload_signing_certificate(std::string_view user_name, std::string_view body);

    // Server certificates, records of `account_settings` under "server_certificate/" + name.
    // The material is checked and the private key sealed before the transaction; no reply or
    // view ever holds the key. Names collide ignoring ASCII case.
    nlohmann::json upload_server_certificate(std::string_view name, std::string_view path,
                                             std::string_view body, std::string_view private_key,
                                             const std::optional<std::string>& chain,
                                             const std::vector<models::tag::Tag>& tags);
    // The public views of the certificates whose path begins with `path_prefix`, by name.
    std::vector<nlohmann::json> server_certificates(std::string_view path_prefix) const;
    void update_server_certificate(std::string_view name,
                                   const std::optional<std::string>& new_name,
                                   const std::optional<std::string>& new_path);
    void tag_server_certificate(std::string_view name, const std::vector<models::tag::Tag>& tags);
    std::string server_certificate_arn(std::string_view path, std::string_view name) const;

    // Service-specific credentials: the public view with "secret" holding the new plain
    // password, the only time it is shown. `age_days` only for the API-key services.
    nlohmann::json create_service_credential(std::string_view user_name,
                                             std::string_view service_name,
                                             std::optional<std::int64_t> age_days);
    nlohmann::json reset_service_credential(std::string_view user_name, std::string_view id);

    // The account password policy: replaced whole from the given fields, read and removed
    // (NoSuchEntity when none is stored).
    void update_password_policy(const nlohmann::json& fields);
    nlohmann::json password_policy() const;
    void delete_password_policy();
    // Login profiles, one per user under "login:" + the user's id; they keep Argon2id hashes of
    // the passwords only. The views never hold a hash. Passwords are checked and hashed outside
    // the catalog's lock.
    nlohmann::json create_login_profile(std::string_view user_name, std::string_view password,
                                        bool reset_required);
    nlohmann::json login_profile(std::string_view user_name) const;
    void update_login_profile(std::string_view user_name,
                              const std::optional<std::string>& password,
                              std::optional<bool> reset_required);
    void delete_login_profile(std::string_view user_name);
    // The user's own change, proving the current password ("AccessDenied" when it is wrong).
    void change_password(std::string_view user_name, std::string_view old_password,
                         std::string_view new_password);
    // Puts `new_password` on `profile` under `policy` and its reuse limit, keeping the old hash
    // in the history (at most 24). Throws PasswordPolicyViolation or the hashing's error.
    void replace_password(const nlohmann::json& policy, models::iam::Credential& profile,
                          std::string_view new_password) const;

    // What request authentication reads from this directory. Requires the directory to be
    // owned by a std::shared_ptr, which keeps it alive as long as the source.
    std::shared_ptr<const authentication::CredentialSource> credential_source() const;
    // An authenticator over this directory's keys and root credentials and its clock.
    authentication::Authenticator authenticator() const;
    // Verifies a fully buffered request addressed to `service` (its signing name); see
    // Authenticator::authenticate. Nothing for a request that carries no signature (neither an
    // "authorization" header nor an "X-Amz-Credential" query parameter). A key nobody owns is
    // refused under `mode` "all", and under "iam-only" for the service "iam"; otherwise the request
    // goes on unauthenticated (nothing).
    std::optional<authentication::VerifiedIdentity> authenticate(
        const models::raw_call::RawCall& call, std::string_view service,
        models::config::IamEnforcement mode) const;
    // The same verification from the request head alone, against the payload hash that the
    // request declares (its "x-amz-content-sha256" value), before its body is read; the body
    // itself is checked by authenticate() once read.
    std::optional<authentication::VerifiedIdentity> authenticate_declared(
        const models::raw_call::RawCall& call, std::string_view service,
        models::config::IamEnforcement mode, std::string_view payload_hash) const;
    // The checks of authenticate() that the request head alone allows, for a call whose
    // signature covers a body not yet read: whether its key is one this server knows (see
    // Authenticator::recognizes). False for an unsigned call; throws what authenticate() would
    // for the same key before it checks the signature.
    bool recognizes(const models::raw_call::RawCall& call, std::string_view service,
                    models::config::IamEnforcement mode) const;
    // The rest of authenticate() for a call that authenticate_declared() verified from its head
    // with the "x-amz-content-sha256" value it declares, now that its body is read: see
    // Authenticator::confirm_body. Gives `identity` (what authenticate_declared gave) back.
    std::optional<authentication::VerifiedIdentity> confirm_declared(
        const models::raw_call::RawCall& call,
        std::optional<authentication::VerifiedIdentity> identity) const;

    // The authorization decision on a verified caller's request to `endpoint`, not enforced:
    // the endpoint's own targets, else the built-in tables, each evaluated for the caller. Throws
    // AwsError: "AccessDenied" "No authorization target" when the endpoint names an empty target
    // list, and every failure of the evaluation (no partial outcome).
    models::authorization::AuthorizationOutcome evaluate_endpoint_request(
        const AwsRequest& request, const authentication::VerifiedIdentity& identity,
        const models::endpoint::Endpoint& endpoint) const;
    // The same decision enforced: a denied outcome throws "AccessDenied" (403) "Caller is not
    // authorized to perform this operation".
    void authorize_endpoint_request(const AwsRequest& request,
                                    const authentication::VerifiedIdentity& identity,
                                    const models::endpoint::Endpoint& endpoint) const;
    // Notes a verified caller's successful call for the activity reports: the user key's last
    // use and its owner's last access to the service and action, a role session's access under
    // its role, or the root's last use; nothing for a key IAM does not know. The notes wait in
    // memory for the next flush: nothing is saved here. Throws AwsError when the caller does not
    // resolve (a user name that fails its check, a missing user, a session that does not open).
    void record_verified_use(std::string_view access_key_id, std::string_view service,
                             std::string_view region, std::string_view action) const;
    // Writes every pending activity note into the IAM state in one transaction. Flushes run one
    // at a time. Throws the catalog's AwsError; the notes then stay pending for the next flush.
    void flush_activity();
    // The last use of the access key noted since the last flush, if any.
    std::optional<models::iam::LastUsed> pending_key_use(std::string_view access_key_id) const;

    // Role sessions. The session stored under the access key id, opened and re-checked (its
    // role still exists with the same id, or its binding is still vouched for); nothing when none
    // is stored. Expiry is not looked at. Throws AwsError: the protector's refusal, InternalFailure
    // "Corrupt STS session", InvalidClientTokenId "Role session no longer exists", and the
    // binding refusals.
    std::optional<sessions::RoleSession> session(std::string_view access_key_id) const;

    // The decoder of buffered aws-chunked bodies that authentication runs (the S3 front supplies
    // it), installed by the assembly; a second installation replaces the first. Until then such
    // bodies are refused.
    void set_chunk_reading(std::shared_ptr<const authentication::ChunkReading> reading);

    // The binding validators, installed by the assembly once their services stand; a second
    // installation replaces the first. Until then directory and grant sessions are refused.
    void set_directory_session_validator(
        std::shared_ptr<const directory_sessions::DirectorySessionValidator> validator);
    void set_grant_session_validator(
        std::shared_ptr<const grants::GrantSessionValidator> validator);
    // Throw InvalidClientTokenId (403) for a binding no longer good, or the validator's refusal.
    void validate_directory_binding(const nlohmann::json& binding) const;
    void validate_grant_binding(const nlohmann::json& binding) const;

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
    // access-grant instance or its directory scope. A denial is a result, not an error.
    evaluation::EvaluationResult evaluate_identity(
        const authentication::VerifiedIdentity& identity,
        const evaluation::EvaluationRequest& request) const;
    // The caller's aws:userid: the session's user id, an IAM user's "id", or the account id.
    std::string identity_user_id(const authentication::VerifiedIdentity& identity) const;
    // The ARN whose policies govern the caller: a session's role, else the caller ARN.
    std::string identity_policy_arn(const authentication::VerifiedIdentity& identity) const;
    // True when the caller's own session scope must be authorized too (session policies or an
    // access grant).
    bool requires_session_authorization(std::string_view access_key_id) const;
    // The audit description of an ordinary session caller; nothing for any other key, a
    // directory session or a session that does not load.
    std::optional<SessionAttribution> session_attribution(std::string_view access_key_id) const;

    // Users and groups. `kind` is "user" or "group"; names are compared byte for byte, except
    // that a creation or rename also refuses a name equal to another ignoring ASCII case. Every
    // operation throws AwsError; a failure changes nothing.

    // A copy of the record.
    nlohmann::json principal(std::string_view kind, std::string_view name) const;
    // Copies of the records whose path begins with `path_prefix`, in name order.
    std::vector<nlohmann::json> principals(std::string_view kind,
                                           std::string_view path_prefix) const;
    // Creates the principal and returns a copy of its record.
    nlohmann::json create_principal(std::string_view kind, std::string_view name,
                                    std::string_view path,
                                    const std::vector<models::tag::Tag>& tags,
                                    const std::optional<std::string>& permissions_boundary);
    // Renames and/or moves the principal, rewriting its ARN, the other kind's membership lists
    // and, for a user, the credentials and account settings that name it.
    void update_principal(std::string_view kind, std::string_view name,
                          const std::optional<std::string>& new_name,
                          const std::optional<std::string>& new_path);
    // Removes the principal once nothing depends on it, and its name from every membership list
    // of the other kind.
    void delete_principal(std::string_view kind, std::string_view name);

    // Group membership, recorded on both sides.
    std::vector<nlohmann::json> group_users(std::string_view group_name) const;
    std::vector<nlohmann::json> groups_for_user(std::string_view user_name) const;
    void change_group_membership(std::string_view user_name, std::string_view group_name, bool add);

    // Inline and attached policies of users and groups, and the boundary of users.
    std::string principal_policy(std::string_view kind, std::string_view name,
                                 std::string_view policy_name) const;
    void put_principal_policy(std::string_view kind, std::string_view name,
                              std::string_view policy_name, std::string_view document);
    void delete_principal_policy(std::string_view kind, std::string_view name,
                                 std::string_view policy_name);
    void attach_principal_policy(std::string_view kind, std::string_view name,
                                 std::string_view policy_arn, bool attach);
    // {"arn", "name"} of each attached policy that exists, in the record's order.
    std::vector<nlohmann::json> attached_principal_policies(std::string_view kind,
                                                            std::string_view name) const;
    // Sets the user's boundary, or clears it without an ARN.
    void put_user_boundary(std::string_view user_name,
                           const std::optional<std::string>& policy_arn);

    // User tags: tag_user merges by key and sorts by key; untag_user keeps the order.
    void tag_user(std::string_view user_name, const std::vector<models::tag::Tag>& tags);
    void untag_user(std::string_view user_name, const std::vector<std::string>& keys);

    // Federation providers: OIDC and SAML provider records under their ARNs in the `providers`
    // section (services/iam/providers). Inputs are checked before the catalog is taken; every
    // operation throws AwsError and a failure changes nothing. `kind` is "oidc" or "saml".

    // Stores a complete new record under its "arn": "EntityAlreadyExists", then "LimitExceeded"
    // at 100 records of its kind (or past the SAML metadata storage bound). Returns it.
    nlohmann::json insert_provider(nlohmann::json record);
    void delete_provider(std::string_view kind, std::string_view arn);
    nlohmann::json create_oidc(std::string_view url, const std::vector<std::string>& clients,
                               const std::vector<std::string>& thumbprints,
                               const std::vector<models::tag::Tag>& tags);
    void oidc_add_client(std::string_view arn, std::string_view client);
    void oidc_remove_client(std::string_view arn, std::string_view client);
    void oidc_thumbprints(std::string_view arn, const std::vector<std::string>& thumbprints);
    nlohmann::json create_saml(std::string_view name, std::string_view document,
                               const std::vector<models::tag::Tag>& tags);
    void update_saml(std::string_view arn, std::string_view document);
    // Merges by key (a given key replaces the stored value); the result keeps the tag limits.
    void tag_provider(std::string_view kind, std::string_view arn,
                      const std::vector<models::tag::Tag>& tags);
    void untag_provider(std::string_view kind, std::string_view arn,
                        const std::vector<std::string>& keys);

    // Roles, looked up by exact name. Every operation throws AwsError and checks its input
    // before it takes the catalog; a failure changes nothing. Service-linked roles are refused
    // ("UnmodifiableEntity") wherever they would change.

    // Creates the role, with `boundary` as its permissions boundary when given, and returns it.
    models::iam::Role create_role_with_boundary(models::iam::NewRole role,
                                                const std::optional<std::string>& boundary);
    // A new role record (id, ARN, creation time) for the input; checks and stores nothing.
    models::iam::Role role_from(models::iam::NewRole role) const;
    // A copy of the role.
    models::iam::Role role(std::string_view name) const;
    // A copy of the role with its boundary, from one read.
    roles::RoleView role_view(std::string_view name) const;
    // One page of the roles whose path begins with the prefix, in name order, each with its
    // boundary, from one read; only the page's roles are copied. `scope`, `filter`, `marker`
    // and `max_items` as paging::paginate takes them.
    paging::Page<roles::RoleView> roles_page(std::string_view path_prefix, std::string_view scope,
                                             std::string_view filter,
                                             const std::optional<std::string>& marker,
                                             std::optional<std::int64_t> max_items) const;
    // Deletes a role that has no attached or inline policy and is in no instance profile.
    void delete_role(std::string_view name);
    // Replaces the trust policy; returns the role as stored.
    models::iam::Role update_assume_role_policy(std::string_view name, std::string_view document);
    // Replaces the description and/or the session duration given; returns the role as stored.
    models::iam::Role update_role(std::string_view name,
                                  const std::optional<std::string>& description,
                                  std::optional<std::int64_t> max_session_duration);
    // Sets or removes the role's permissions boundary (in its `role_metadata` entry).
    void put_role_boundary(std::string_view name, std::string_view policy_arn);
    void delete_role_boundary(std::string_view name);

    // Role and managed-policy tags. Tagging merges by key and leaves the list in key order; an
    // empty tag list is refused. Untagging takes 1 to 50 keys ("Invalid IAM tag keys") and keeps
    // the order of the rest. AWS managed policies are never tagged ("UnmodifiableEntity").
    void tag_role(std::string_view name, const std::vector<models::tag::Tag>& tags);
    void untag_role(std::string_view name, const std::vector<std::string>& keys);
    void tag_policy(std::string_view arn, const std::vector<models::tag::Tag>& tags);
    void untag_policy(std::string_view arn, const std::vector<std::string>& keys);

    // Instance profiles: JSON records by exact name {"arn", "created", "id", "name", "path",
    // "roles", "tags"}, each holding at most one role. Every operation throws AwsError and checks
    // its input before it takes the catalog; a failure changes nothing.

    // Creates the profile (at most 1000) and returns a copy of its record.
    nlohmann::json create_instance_profile(std::string_view name, std::string_view path,
                                           std::vector<models::tag::Tag> tags);
    // A copy of the record.
    nlohmann::json instance_profile(std::string_view name) const;
    // Copies of the records whose path begins with `path_prefix`, in name order.
    std::vector<nlohmann::json> instance_profiles(std::string_view path_prefix) const;
    // Deletes a profile that holds no role ("DeleteConflict" otherwise).
    void delete_instance_profile(std::string_view name);
    // Puts the role (which must exist and not be service-linked) into an empty profile.
    void add_role_to_instance_profile(std::string_view profile_name, std::string_view role_name);
    // Takes the role out of the profile; a role the profile does not hold is no error.
    void remove_role_from_instance_profile(std::string_view profile_name,
                                           std::string_view role_name);
    // Copies of the records of the profiles that hold the (existing) role, in name order.
    std::vector<nlohmann::json> instance_profiles_for_role(std::string_view role_name) const;
    // InstanceProfiles: the profile's ARN and id, by name or by exact ARN.
    models::ec2::instance::IamInstanceProfile resolve(
        const std::optional<std::string>& name,
        const std::optional<std::string>& arn) const override;
    // Profile tags: tagging merges (an empty list only re-sorts), untagging checks its keys as
    // tags; both leave the list in key order. Listing gives the stored order.
    void tag_instance_profile(std::string_view name, std::vector<models::tag::Tag> tags);
    void untag_instance_profile(std::string_view name, const std::vector<std::string>& keys);
    std::vector<models::tag::Tag> instance_profile_tags(std::string_view name) const;

    // Service-linked roles, made from a fixed table for one AWS service with its built-in
    // policy, and deleted through a deletion task recorded in the account settings.

    // Creates the role of the service (with "_" and the suffix where the service allows one).
    models::iam::Role create_service_linked_role(std::string_view service_principal,
                                                 const std::optional<std::string>& suffix,
                                                 const std::optional<std::string>& description);
    // Records an "IN_PROGRESS" deletion task for the service-linked role, starts its completion
    // (on the background runner, holding this directory, or inline without one) and returns its
    // identifier "task/aws-service-role/<role>/<id>".
    std::string delete_service_linked_role(std::string_view role_name);
    // Completes the task: deletes the role it recorded unless something still uses the role
    // ("FAILED" with its reason). Never throws; a failure is logged and leaves the task as it was.
    void finish_service_linked_deletion(std::string_view task_id);
    // At start-up: starts the completion of every task still "IN_PROGRESS", in identifier order.
    void resume_service_linked_deletions();

    // The credential report. Generation hands back a "STARTED" record (or the stored one while it
    // is still being built or younger than four hours) and builds the CSV in the background,
    // after saving the pending activity notes. Reading refuses a missing ("ReportNotPresent"
    // 410), corrupt (500), unfinished ("ReportInProgress" 404) or expired ("ReportExpired" 410)
    // report. At start, a report left "STARTED" is built again.
    authentication::reports::CredentialReport generate_credential_report();
    authentication::reports::CredentialReport credential_report() const;
    void resume_credential_report();

    // Service-last-accessed jobs. Starting one checks the granularity ("InvalidInput" "Invalid
    // granularity") and that the ARN names a user, group, role or managed policy ("NoSuchEntity"
    // "Activity principal does not exist"), stores the job "IN_PROGRESS" and starts its task (on
    // the background runner, holding this directory, or inline without one). The task saves the
    // pending activity notes, collects the entity's records and stores the job "COMPLETED" (or
    // "FAILED" with the error's code); a failed store is logged and leaves the job to the next
    // start. Reading refuses an unknown ("NoSuchEntity" "Activity job not found") or unreadable
    // ("InternalFailure" "Activity job is corrupt") job. At start, every job still
    // "IN_PROGRESS" runs again, in key order.
    authentication::reports::AccessJob generate_service_access(std::string_view arn,
                                                               std::string_view granularity);
    authentication::reports::AccessJob service_access_job(std::string_view id) const;
    void schedule_access_job(std::string id);
    void resume_activity_jobs();

    // Role inline policies (by name) and attached managed policies (by ARN).
    std::string role_policy(std::string_view role_name, std::string_view policy_name) const;
    void put_role_policy(std::string_view role_name, std::string_view policy_name,
                         std::string_view document);
    void delete_role_policy(std::string_view role_name, std::string_view policy_name);
    void attach_role_policy(std::string_view role_name, std::string_view policy_arn);
    void detach_role_policy(std::string_view role_name, std::string_view policy_arn);

    // Managed policies, looked up by exact ARN, and their versions. Every operation checks the
    // ARN first ("Invalid IAM policy ARN") and throws AwsError; a failure changes nothing. AWS
    // managed policies are read like customer ones and never changed.

    // Creates a customer managed policy with its one version "v1" and returns it. A path
    // holding ":" is refused ("Invalid IAM path").
    models::iam::ManagedPolicy create_policy(policies::NewPolicy input);
    // Deletes a customer policy that nothing attaches or uses as a boundary and that has one
    // version, with its version record.
    void delete_policy(std::string_view arn);
    // A copy of the policy.
    models::iam::ManagedPolicy policy(std::string_view arn) const;
    // The policy with its usage, default version and update date, from one read.
    policies::PolicyView policy_view(std::string_view arn) const;
    // One page of the policies `selection` keeps, in ARN order (customer policies first), each
    // with its usage, from one read that counts every policy's usage in one pass over the
    // principals; only the page's policies are copied. `scope`, `filter`, `marker` and
    // `max_items` as paging::paginate takes them.
    paging::Page<policies::PolicyView> policies_page(const policies::Selection& selection,
                                                     std::string_view scope,
                                                     std::string_view filter,
                                                     const std::optional<std::string>& marker,
                                                     std::optional<std::int64_t> max_items) const;
    // The roles, then users, then groups (each in name order) that attach the policy, or with
    // `usage_filter` "PermissionsBoundary" use it as their boundary, of the kind `entity_filter`
    // names ("All" for every kind) and whose path begins with `path_prefix`.
    std::vector<policies::PolicyEntity> policy_entities(std::string_view arn,
                                                        std::string_view entity_filter,
                                                        std::string_view usage_filter,
                                                        std::string_view path_prefix) const;

    // The policy's versions in creation order, and one of them by id (the id is checked first).
    std::vector<models::iam::PolicyVersion> policy_versions(std::string_view arn) const;
    models::iam::PolicyVersion policy_version(std::string_view arn, std::string_view id) const;
    // The creation time of the newest version, RFC 3339 with "+00:00".
    std::string policy_update_date(std::string_view arn) const;
    // Adds a version (as the new default with `set_default`) and returns it.
    models::iam::PolicyVersion create_policy_version(std::string_view arn,
                                                     std::string_view document, bool set_default);
    // Deletes a version that is not the default.
    void delete_policy_version(std::string_view arn, std::string_view id);
    // Makes the version the default; the policy's document becomes the version's.
    void set_default_policy_version(std::string_view arn, std::string_view id);

    // Removes the account alias when it is exactly `alias` ("Invalid account alias" for a bad
    // one, NoSuchEntity "account alias" otherwise).
    void delete_account_alias(std::string_view alias);
    // Every detail that `filters` take, from one snapshot, in listing order.
    std::vector<account::Detail> account_authorization_details(
        const std::vector<std::string>& filters) const;

    // The standalone-account area. Every operation throws AwsError; a failure changes nothing.
    // `caller` is the verified caller's identity ARN, absent for an unsigned request.

    // The request checked, stored "UNASSIGNED" with its template's policy, and returned.
    standalone::DelegationRequest create_delegation(standalone::NewDelegation delegation);
    // The request as `caller` may see it ("EXPIRED" once its expiry has come).
    standalone::DelegationRequest delegation(std::string_view id,
                                             const std::optional<std::string>& caller) const;
    // The associated requests `caller` may see, of `owner` when given, in key order.
    std::vector<standalone::DelegationRequest> delegations(
        const std::optional<std::string>& owner, const std::optional<std::string>& caller) const;
    // Moves the request by the action (an API action name), queuing its notification.
    void transition_delegation(std::string_view id, std::string_view action,
                               const std::optional<std::string>& notes,
                               const std::optional<std::string>& caller);
    // Publishes every queued notification it can and removes those published in one
    // transaction; one that fails stays queued without holding back the others. Returns how many
    // were queued; throws the first failure after the others are done.
    std::size_t flush_delegation_notifications(const standalone::DelegationPublisher& publisher);
    // Allocates a new issuer URL "https://<uuid>.<issuer domain>" and enables the federation;
    // "FeatureEnabled" (409) while it is enabled.
    std::string enable_outbound_federation();
    // Start-up: the issuer domain of outbound federation ("tokens.quoravin.invalid" until set).
    Iam& with_outbound_issuer_domain(std::string domain);
    // Start-up: makes the stored delegation policy templates (template ARN to policy document)
    // equal to `templates`, in one transaction.
    void install_delegation_templates(const std::map<std::string, std::string>& templates);
    // Virtual MFA devices, kept in `credentials` under their serials
    // ("arn:aws:iam::<account>:mfa<path><name>"). Every operation throws AwsError; a failure
    // changes nothing. Seeds are drawn, rendered and sealed outside the catalog's lock; codes
    // are compared under it, and each accepted pair moves the device's last counter in the same
    // transaction, so no pair is accepted twice.

    // Creates an unassigned device; its record without "secret", plus "base32_seed" and
    // "qr_png" (both base64), the only time the seed leaves the system.
    nlohmann::json create_virtual_mfa(std::string_view name, std::string_view path,
                                      const std::vector<models::tag::Tag>& tags);
    // Deletes an unassigned device ("DeleteConflict" while assigned).
    void delete_virtual_mfa(std::string_view serial);
    // The public views of the devices of `assignment_status` ("Assigned", "Unassigned" or
    // "Any"), in serial order.
    std::vector<nlohmann::json> virtual_mfa_devices(std::string_view assignment_status) const;
    // Merges the tags into the device's by key.
    void tag_mfa(std::string_view serial, const std::vector<models::tag::Tag>& tags);
    // The form of a virtual MFA serial of this account; looks nothing up.
    void validate_mfa_serial(std::string_view serial) const;
    // Binds the device to the user (or, with `resync`, re-proves a binding) with the codes of two
    // consecutive steps, the first of the previous or the current one.
    void verify_mfa_pair(std::string_view user_name, std::string_view serial,
                         std::string_view code1, std::string_view code2, bool resync);
    // Unbinds the device from the user; its last counter stays.
    void deactivate_mfa(std::string_view user_name, std::string_view serial);
    // The public views of the devices bound to the user, in serial order.
    std::vector<nlohmann::json> mfa_devices(std::string_view user_name) const;
    // FIDO security keys only, of which none are kept: always throws once the user exists.
    nlohmann::json get_mfa_device(std::string_view user_name, std::string_view serial) const;

    // The account root's MFA device for S3 MFA Delete ("s3_root_mfa" of the account settings).
    // Enrols it from the serial and the base32 seed; the same two values keep the stored device
    // and its last counter. Neither value appears in an error.
    void configure_root_mfa(std::string_view serial, std::string_view base32_seed);
    // Accepts, once, a code of the previous, current or next step from the account root;
    // "AccessDenied" for anything else, the protector's error when the seed does not open.
    void verify_root(std::string_view caller_arn, std::string_view serial,
                     std::string_view code) const override;

  private:
    class Credentials final : public authentication::CredentialSource {
      public:
        explicit Credentials(const Iam& iam) : iam_(iam) {}
        std::optional<sessions::RoleSession> session(std::string_view access_key_id) const override;
        std::optional<authentication::StoredAccessKey> access_key(
            std::string_view access_key_id) const override;
        std::string user_arn(std::string_view user_name) const override;

      private:
        const Iam& iam_;
    };

    // The installed directory validator; InvalidClientTokenId "Directory provider unavailable"
    // when there is none.
    std::shared_ptr<const directory_sessions::DirectorySessionValidator> directory_validator()
        const;
    evaluation::EvaluationResult evaluate_directory(
        const sessions::RoleSession& session, const evaluation::EvaluationRequest& request) const;
    // evaluate_identity for a caller whose stored session (if any) is already open.
    evaluation::EvaluationResult evaluate_opened(
        const std::optional<sessions::RoleSession>& session,
        const evaluation::EvaluationRequest& request) const;
    // Starts the completion of a service-linked deletion task.
    void complete_later(const std::string& task_id);
    // Builds the credential report on the background runner (inline without one).
    void start_credential_report();
    // Builds the CSV from one snapshot and stores the finished report; a failed store is logged.
    void build_credential_report();
    // Runs the job stored under `id` once and stores its outcome; never throws.
    void run_access_job(const std::string& id);
    // "login:" + the id of the user of that (checked) name.
    std::string profile_id(std::string_view user_name) const;
    // Starts a flush of the activity notes on the background runner, unless one is asked for
    // already or there is no runner.
    void wake_activity_flush() const;

    const std::string account_;
    const ids::IdSourceHandle ids_;
    const clock::ClockHandle clock_;
    catalog::IamCatalog catalog_;
    std::optional<RootCredentials> root_;
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector_;
    std::shared_ptr<const credentials::SecretSource> secrets_;
    std::shared_ptr<background::Background> background_;
    std::string outbound_issuer_domain_ = "tokens.quoravin.invalid";
    const Credentials credentials_{*this};
    mutable std::mutex directory_validator_mutex_;
    std::shared_ptr<const directory_sessions::DirectorySessionValidator> directory_validator_;
    mutable std::mutex chunk_reading_mutex_;
    std::shared_ptr<const authentication::ChunkReading> chunk_reading_;
    // The authenticator that request verification uses, made at its first use and again after
    // the root credentials or the chunk reading change (it reads the keys through this directory
    // without owning it).
    // Every one made is kept (under chunk_reading_mutex_) while the directory lives, so a request
    // still using one replaced meanwhile never sees it freed; they are replaced at start only.
    mutable std::atomic<const authentication::Authenticator*> kept_authenticator_{nullptr};
    mutable std::vector<std::unique_ptr<const authentication::Authenticator>> made_authenticators_;
    const authentication::Authenticator& request_authenticator() const;
    mutable std::mutex grant_validator_mutex_;
    std::shared_ptr<const grants::GrantSessionValidator> grant_validator_;
    mutable authentication::activity::Ledger activity_;
    std::mutex activity_flush_mutex_;
    mutable std::atomic<bool> activity_wake_pending_{false};
};

}  // namespace quoravin::services::iam::directory
