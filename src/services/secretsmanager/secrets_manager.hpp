// SecretsManager: the account's secrets in every region of the installation. It keeps the
// sealed "secretsmanager" catalog on the logged-state engine (document and change log): every
// operation is one change of that engine, which sweeps the secrets whose deletion time has come,
// finds the secret by name or ARN through lookups (never a walk of the catalog), and replies once
// what it shows is durable. A read records its time in a record of its own that the reply does
// not wait for and the engine makes durable soon after. Built once at assembly and shared (the
// request layer, Parameter Store); safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/caller.hpp"
#include "models/secretsmanager/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/secret_values.hpp"
#include "services/secretsmanager/book.hpp"
#include "services/secretsmanager/key_gate.hpp"
#include "services/secretsmanager/listing.hpp"
#include "services/secretsmanager/replication.hpp"
#include "services/secretsmanager/rotation_lease.hpp"

namespace quoravin::services::invocation {
class FunctionInvocation;
}
namespace quoravin::services::invocation {
class KeyProvider;
}
namespace quoravin::services::partitions::link {
class RegionLink;
}

namespace quoravin::services::secretsmanager {

namespace replication {
class ReplicaState;
}

// A secret as a lookup found it: its catalog key, its record and the record's entry.
struct Found {
    Key key;
    std::shared_ptr<const Secret> secret;
    Book::Entry entry;
};

// The Parameter Store reads its references through SecretValues.
class SecretsManager final : public invocation::SecretValues {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/secretsmanager").
    SecretsManager(std::string account, std::shared_ptr<const ids::IdSource> ids,
                   std::shared_ptr<const clock::Clock> clock, std::string name_space);
    // Replica work the link still holds does nothing after this.
    ~SecretsManager() override;
    SecretsManager(const SecretsManager&) = delete;
    SecretsManager& operator=(const SecretsManager&) = delete;

    // The rotation backend (Lambda) and the link replicas cross regions through; kept for the
    // rotation and replication of secrets. Before the service is shared.
    SecretsManager& with_functions(std::shared_ptr<const invocation::FunctionInvocation> functions);
    SecretsManager& with_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    // KMS, which decides the uses of the customer keys secrets name. Before the service is
    // shared; without it a secret under a customer key can be neither written nor read.
    SecretsManager& with_keys(std::shared_ptr<invocation::KeyProvider> keys);

    // Loads the document and replays the log; once, before the service is shared. Throws
    // "InternalFailure" "Secrets Manager requires encrypted storage" for a store or log that does
    // not seal (and then reads nothing), the load's refusals (Book::load) and the store's and
    // log's AwsError.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);
    // As `start`, on a thread of its own; calls wait for the load. The storage is checked at once.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    // Graceful stop: writes the document when anything was logged since. Throws the store's or
    // the log's error.
    void stop();

    const std::string& account() const { return account_; }
    // The clock's time in seconds since the epoch, truncated to milliseconds.
    double now() const;
    // The version id of a write: its ClientRequestToken, else a new UUID. Throws
    // "InvalidParameterException" "ClientRequestToken must contain 32 to 64 characters".
    std::string version_id(const models::secretsmanager::SecretWrite& write) const;

    // The operations; each answers its reply object or throws AwsError. `caller` is the party
    // on whose behalf a customer KMS key is used: a write of a secret under one (or naming one,
    // `kms_key_id`) needs its GenerateDataKey, a read its Decrypt, both with the context
    // {"SecretARN", "SecretVersionId"}; a refusal is "EncryptionFailure" or "DecryptionFailure"
    // (400) with KMS's message, a named key KMS does not find "InvalidParameterException". A
    // secret without a customer key calls nothing, whatever the caller.
    nlohmann::json create(const std::string& region,
                          const models::secretsmanager::CreateSecret& request,
                          const std::optional<std::string>& kms_key_id = std::nullopt,
                          const models::caller::Caller& caller = {});
    // CreateSecret as the request layer sends it, with the raw `body`: with "AddReplicaRegions"
    // the secret and its replica regions are made in one change (or nothing is), and the reply's
    // "ReplicationStatus" shows the committed statuses. Without it, "ForceOverwriteReplicaSecret"
    // true is "InvalidParameterException" "ForceOverwriteReplicaSecret requires
    // AddReplicaRegions", and the plain `create` runs.
    nlohmann::json create_with_replicas(const std::string& region,
                                        const models::secretsmanager::CreateSecret& request,
                                        const nlohmann::json& body,
                                        const std::optional<std::string>& kms_key_id = std::nullopt,
                                        const models::caller::Caller& caller = {});
    // `reply` with its "ReplicationStatus" (if any) taken from the live record its "ARN" names.
    nlohmann::json replication_response(const std::string& region, nlohmann::json reply);
    // UpdateSecret; `kms_key_id` moves the secret to that key (Decrypt on the one before,
    // GenerateDataKey on the new one).
    nlohmann::json update(const std::string& region, std::string_view id,
                          const std::optional<std::string>& description,
                          const models::secretsmanager::SecretWrite& write,
                          const std::optional<std::string>& kms_key_id = std::nullopt,
                          const models::caller::Caller& caller = {});
    // GetSecretValue: the version named by id or stage (AWSCURRENT when neither is given).
    nlohmann::json get(const std::string& region, std::string_view id,
                       const std::optional<std::string>& version_id,
                       const std::optional<std::string>& stage,
                       const models::caller::Caller& caller = {}) override;
    // One secret of BatchGetSecretValue: GetSecretValue of its current version, which its
    // policy must let both BatchGetSecretValue and GetSecretValue read.
    nlohmann::json get_for_batch(const std::string& region, std::string_view id,
                                 const models::caller::Caller& caller = {});
    nlohmann::json put(const std::string& region, std::string_view id,
                       const models::secretsmanager::SecretWrite& write,
                       const models::caller::Caller& caller = {});
    nlohmann::json move_stage(const std::string& region, std::string_view id,
                              const std::string& stage, const std::optional<std::string>& move_to,
                              const std::optional<std::string>& remove_from);
    nlohmann::json describe(const std::string& region, std::string_view id);
    // ListSecretVersionIds, every version in its "Versions" (the request layer pages them).
    nlohmann::json versions(const std::string& region, std::string_view id,
                            bool include_deprecated);
    // DeleteSecret (a keyword names the operation in the API's own words).
    nlohmann::json delete_secret(const std::string& region, std::string_view id, bool force,
                                 std::optional<std::uint64_t> recovery_window_days);
    nlohmann::json restore(const std::string& region, std::string_view id);
    // ListSecrets: the secrets of `region` that every filter matches, those scheduled for
    // deletion only with `with_deleted`, by creation time and name (reversed with
    // `descending`), as a listing that renders only the page it is asked for. Throws the
    // filters' refusals (SecretFilters) before it looks at the catalog.
    SecretListing list(const std::string& region,
                       const std::vector<models::secretsmanager::SecretFilter>& filters,
                       bool with_deleted, bool descending);
    // TagResource (`add`) and UntagResource (`remove`). Throws "InvalidParameterException"
    // "Invalid secret tags" and "At most 50 tags are allowed", "InvalidRequestException" for a
    // replica or a secret scheduled for deletion.
    void tags(const std::string& region, std::string_view id,
              const std::vector<models::tag::Tag>& add, const std::vector<std::string>& remove);
    // RotateSecret with the request's body: runs the four steps of the secret's rotation
    // function and answers the rotated version's result once the function promoted it. Only an
    // immediate rotation is served ("UnsupportedOperation" "Scheduled rotation and delegated
    // rotation tokens are unsupported"); without a rotation backend "UnsupportedOperation"
    // "Lambda rotation backend is unavailable". A failed step is recorded on the secret (its
    // labels put back, the error's code kept) before its error is thrown. `check`, when given,
    // hears the function and the secret's ARN before anything changes or runs, and refuses the
    // rotation by throwing.
    using RotationCheck =
        std::function<void(const std::string& function, const std::string& secret_arn)>;
    nlohmann::json rotate(const std::string& region, const nlohmann::json& body,
                          const RotationCheck& check = {});
    // Whether a rotation backend was given (`with_functions`).
    bool rotates() const { return functions_ != nullptr; }
    // The less common operations, by name, with the request's body: GetRandomPassword, the
    // resource policies (ValidateResourcePolicy, GetResourcePolicy, PutResourcePolicy,
    // DeleteResourcePolicy), CancelRotateSecret (refused while the secret's rotation runs),
    // RotateSecret, refused as `rotate` refuses it without a backend, and replication
    // (ReplicateSecretToRegions, RemoveRegionsFromReplication, StopReplicationToReplica). Another
    // name: "UnknownOperationException" "Operation is not implemented by Secrets Manager".
    nlohmann::json extra(const std::string& region, std::string_view operation,
                         const nlohmann::json& body);

    // The full ARN of the secret `id` names in `region`, as the live catalog holds it; none when
    // it names none.
    std::optional<std::string> arn_of(const std::string& region, std::string_view id) override;
    // The stored resource policy of the secret `id` names; none without one.
    std::optional<std::string> resource_policy(const std::string& region,
                                               std::string_view id) override;

    // The key (and the record) of the secret `id` names in `region` of `state`: a name, a full
    // ARN, or an ARN without its six-character suffix, each cut to its name and looked up.
    // Throws "ResourceNotFoundException" "Secret or version was not found".
    Found resolve(const Book::State& state, const std::string& region, std::string_view id) const;
    // Removes from `change` every secret whose deletion time is at or before `now`.
    static void sweep(Book::Change& change, double now);

  private:
    using Work = std::function<nlohmann::json(Book::Change& change, double now)>;
    using GatedWork =
        std::function<nlohmann::json(Book::Change& change, double now, KeyGate& gate)>;
    // Runs `work` as one change after the sweep, replying as `settle` says; a refusal is answered
    // once what it rests on is durable.
    nlohmann::json transaction(const Work& work, engine::Settle settle);
    // As `transaction`, for a work that uses customer keys: what it needs is asked of KMS for
    // `caller` off the lock, and the work runs again on the state as it is then.
    nlohmann::json gated(const GatedWork& work, engine::Settle settle,
                         const models::caller::Caller& caller);
    // GetSecretValue's work on `change`; for a batch, the policy must let BatchGetSecretValue
    // read too.
    nlohmann::json read_value(Book::Change& change, double now, KeyGate& gate,
                              const std::string& region, std::string_view id,
                              const std::optional<std::string>& version_id,
                              const std::optional<std::string>& stage, bool batch) const;
    // The policy operations of `extra`, on the secret the body's "SecretId" names.
    nlohmann::json policy_operation(const std::string& region, std::string_view operation,
                                    const nlohmann::json& body);
    // CreateSecret, with `then` (if any) run on the change after the creation, adding to its
    // reply.
    using Then = std::function<void(Book::Change& change, nlohmann::json& reply)>;
    nlohmann::json create_then(const std::string& region,
                               const models::secretsmanager::CreateSecret& request,
                               const std::optional<std::string>& kms_key_id,
                               const models::caller::Caller& caller, const Then& then);
    // The replication operations of `extra`; none for another operation.
    std::optional<nlohmann::json> replication_operation(const std::string& region,
                                                        std::string_view operation,
                                                        const nlohmann::json& body);
    // ReplicateSecretToRegions on `change`: the secret `id` names in `region` with the body's
    // "AddReplicaRegions"; answers its replication result.
    nlohmann::json replicate(Book::Change& change, const std::string& region, std::string_view id,
                             const nlohmann::json& body) const;
    // Hands the deferred work of a durable change to the region link.
    void carry_replicas(std::vector<replication::ReplicaWork> work);
    // Carries again the copies a restart found not in sync (held work lives in memory only).
    void resume_replicas();
    // The steps of `rotate`: the record of entering `step` (the rotation must still be `token`'s
    // and, after the first step, the token's version must hold AWSPENDING); one call of the
    // rotation function; the record of a failure with the error's `code`, which puts AWSCURRENT
    // and AWSPREVIOUS back on `current` and `previous`.
    void enter_step(const Key& key, const std::string& token, std::string_view step);
    void run_step(const std::string& region, const std::string& function,
                  const nlohmann::json& payload) const;
    void record_failure(const Key& key, const std::string& token, const std::string& code,
                        const std::optional<std::string>& current,
                        const std::optional<std::string>& previous);
    // CancelRotateSecret; refused while the secret's rotation runs.
    nlohmann::json cancel_rotation(const std::string& region, const nlohmann::json& body);
    static AwsError rotation_unavailable();
    // The key and secret `id` names in `region` of `change`, which must be no replica: throws
    // "InvalidRequestException" "Replica secrets are read-only; stop replication first" (and
    // the errors of `resolve`).
    Found writable(const Book::Change& change, const std::string& region,
                   std::string_view id) const;

    std::string account_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const invocation::FunctionInvocation> functions_;
    std::shared_ptr<partitions::link::RegionLink> link_;
    std::shared_ptr<invocation::KeyProvider> keys_;
    // The secrets whose rotation runs, shared with their leases.
    std::shared_ptr<RotationTable> rotations_ = std::make_shared<RotationTable>();
    engine::LoggedState<Book> state_;
    std::shared_ptr<replication::ReplicaState> replicas_;
};

// The denial of the secret's resource policy for `action` (SecretPolicy::check on the secret's
// ARN); nothing without a policy.
void check_policy(const Secret& secret, std::string_view action);

}  // namespace quoravin::services::secretsmanager
