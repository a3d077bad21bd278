// Iam: the one IAM directory object of the installation. It owns the IAM catalog and one
// component per concern (principals, roles, policies, credentials …), which it hands out as
// IamComponents (services/iam/components.hpp) together with the collaborators that IAM
// operations need (account, identifier source, clock, secret sealing, secret bytes, background
// runner); it answers request authentication and authorization as the account's
// CallerAuthority, and is the ServiceRoles of the S3 family (service_roles.hpp). Only the assembly
// and the code that authenticates need this header; the rest takes IamComponents. Built once at
// start (the builders run before it is shared), then shared by reference counting; safe to use from
// any thread, since its state is reached only through the catalog's lock and everything else is
// fixed once built.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller_authority.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/authentication/authenticator.hpp"
#include "services/iam/authentication/credential_source.hpp"
#include "services/iam/authentication/everywhere.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/service_roles.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::clients::catalog {
class SnapshotStore;
class ChangeLog;
}

namespace quoravin::clients::catalog::protection {
class SecretProtector;
}

namespace quoravin::services::iam::directory {

using authentication::RootCredentials;

// The state of a directory that has never been saved: the six AWS managed policies, all created
// at `now`, and nothing else.
catalog::IamState seeded_state(clock::WallTime now);

using models::caller_authority::SessionAttribution;

class Iam : public IamComponents,
            public IamServiceRoles,
            public models::caller_authority::CallerAuthority {
  public:
    // A directory over the seeded state with no store, a protector under a key of this process
    // only, OS secrets, no background runner and no root credentials.
    Iam(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock);
    ~Iam() override;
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

    // Binds the directory to the catalog store and its change log as `with_store` does, with the
    // stored state loading in the background (after `pause`), so that the server answers before a
    // load that grows with what is stored: every call that reads or changes the catalog waits for
    // the load. `loaded` runs on the loading thread once the state is installed, before any other
    // caller sees it; a load that fails (the refusals of `with_store`, or what `loaded` throws)
    // reaches `finished`, and callers get its error. Once, after the credential protection and
    // the other settings, before the directory is shared; the destructor and `stop` end a load
    // under way first.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(Iam&)> loaded,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});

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

    const std::string& account() const override { return account_; }

    // What request authentication reads from this directory. Requires the directory to be
    // owned by a std::shared_ptr, which keeps it alive as long as the source.
    std::shared_ptr<const authentication::CredentialSource> credential_source() const;
    // An authenticator over this directory's keys and root credentials and its clock.
    authentication::Authenticator authenticator() const;

    // CallerAuthority. Verification goes through Authenticator (see authenticate,
    // authenticate_digest, recognizes and confirm_body there).
    std::optional<authentication::VerifiedIdentity> authenticate(
        const models::raw_call::RawCall& call, std::string_view service,
        models::config::IamEnforcement mode) const override;
    std::optional<authentication::VerifiedIdentity> authenticate_declared(
        const models::raw_call::RawCall& call, std::string_view service,
        models::config::IamEnforcement mode, std::string_view payload_hash) const override;
    bool recognizes(const models::raw_call::RawCall& call, std::string_view service,
                    models::config::IamEnforcement mode) const override;
    std::optional<authentication::VerifiedIdentity> confirm_declared(
        const models::raw_call::RawCall& call,
        std::optional<authentication::VerifiedIdentity> identity) const override;
    std::optional<models::chunk_signature::ChunkSignature> chunk_signature(
        const models::raw_call::RawCall& call) const override;
    authentication::VerifiedIdentity authenticate_post(
        const models::caller_authority::FormFields& fields) const override;
    // The directory's clock.
    models::date_time::Instant now() const override;
    // The call's targets (IAM's own rows for an IAM call no other row maps), each evaluated for
    // the caller (authorization::evaluate_call). Throws every failure of the evaluation (no
    // partial outcome).
    models::authorization::AuthorizationOutcome evaluate_call(
        const models::call_facts::CallFacts& facts,
        const authentication::VerifiedIdentity& identity,
        const models::call_facts::TargetAuthorization& authorization) const override;
    // From the caller's policies and session (authorization::refused_everywhere), judged once
    // per state of the catalog (EverywhereRefusals).
    std::optional<models::authorization::Verdict> refused_everywhere(
        const authentication::VerifiedIdentity& identity, std::string_view prefix,
        bool resource_policies) const override;
    // See Sessions and Activity.
    bool requires_session_authorization(std::string_view access_key_id) const override;
    std::optional<SessionAttribution> session_attribution(
        std::string_view access_key_id) const override;
    void record_verified_use(std::string_view access_key_id, std::string_view service,
                             std::string_view region, std::string_view action) const override;

    // The decoder of buffered aws-chunked bodies that authentication runs (the S3 front supplies
    // it), installed by the assembly; a second installation replaces the first. Until then such
    // bodies are refused.
    void set_chunk_reading(std::shared_ptr<const authentication::ChunkReading> reading);

  private:
    class KeySource final : public authentication::CredentialSource {
      public:
        explicit KeySource(const Iam& iam) : iam_(iam) {}
        std::optional<sessions::RoleSession> session(std::string_view access_key_id) const override;
        std::optional<authentication::StoredAccessKey> access_key(
            std::string_view access_key_id) const override;
        std::string user_arn(std::string_view user_name) const override;

      private:
        const Iam& iam_;
    };

    catalog::IamCatalog catalog_;
    std::optional<RootCredentials> root_;
    const KeySource key_source_{*this};
    const std::unique_ptr<Principals> principals_;
    const std::unique_ptr<Roles> roles_;
    const std::unique_ptr<Policies> policies_;
    const std::unique_ptr<Credentials> credentials_;
    const std::unique_ptr<Mfa> mfa_;
    const std::unique_ptr<ServerCertificates> certificates_;
    const std::unique_ptr<Providers> providers_;
    const std::unique_ptr<InstanceProfileStore> instance_profiles_;
    const std::unique_ptr<ServiceLinked> service_linked_;
    const std::unique_ptr<Reports> reports_;
    const std::unique_ptr<Activity> activity_;
    const std::unique_ptr<Sessions> sessions_;
    const std::unique_ptr<AccountSettings> account_settings_;
    const std::unique_ptr<Standalone> standalone_;
    const authentication::EverywhereRefusals refusals_;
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
};

}  // namespace quoravin::services::iam::directory
