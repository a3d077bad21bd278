// SecretsManager: the account's secrets in every region of the installation. It keeps the
// sealed "secretsmanager" catalog on the logged-state engine (document and change log): every
// operation is one change of that engine, which sweeps the secrets whose deletion time has come,
// finds the secret by name or ARN through lookups (never a walk of the catalog), and replies once
// what it shows is durable. A read records its time in a record of its own that the reply does
// not wait for and the engine makes durable soon after. It owns that catalog (SecretCatalog) and
// the components that serve a secret's resource policy, rotation and replication over it. Built
// once at assembly and shared (the request layer, Parameter Store); safe for concurrent calls.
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
#include "services/ids/id_source.hpp"
#include "services/invocation/secret_values.hpp"
#include "services/secretsmanager/catalog.hpp"
#include "services/secretsmanager/listing.hpp"
#include "services/secretsmanager/replicas.hpp"
#include "services/secretsmanager/requests.hpp"
#include "services/secretsmanager/resource_policies.hpp"
#include "services/secretsmanager/rotation.hpp"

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

    const std::string& account() const { return catalog_->account(); }
    // The catalog every operation works on, and the components of the operations on a
    // secret's policy, rotation and replication.
    SecretCatalog& catalog() const { return *catalog_; }
    ResourcePolicies& policies() const { return *policies_; }
    SecretRotation& rotation() const { return *rotation_; }
    SecretReplication& replication() const { return *replication_; }

    // The operations; each answers its reply object or throws AwsError. `caller` is the party
    // on whose behalf a customer KMS key is used: a write of a secret under one (or naming one,
    // `kms_key_id`) needs its GenerateDataKey, a read its Decrypt, both with the context
    // {"SecretARN", "SecretVersionId"}; a refusal is "EncryptionFailure" or "DecryptionFailure"
    // (400) with KMS's message, a named key KMS does not find "InvalidParameterException". A
    // secret without a customer key calls nothing, whatever the caller.

    // CreateSecret. With `replicas` naming AddReplicaRegions, the secret and its replica
    // regions are made in one change (or nothing is), and the reply's "ReplicationStatus" shows
    // the committed statuses; without them, ForceOverwriteReplicaSecret true is
    // "InvalidParameterException" "ForceOverwriteReplicaSecret requires AddReplicaRegions".
    nlohmann::json create(const std::string& region,
                          const models::secretsmanager::CreateSecret& request,
                          const std::optional<std::string>& kms_key_id = std::nullopt,
                          const models::caller::Caller& caller = {},
                          const CreateSecretReplicas& replicas = {});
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
    // The full ARN of the secret `id` names in `region`, as the live catalog holds it; none when
    // it names none.
    std::optional<std::string> arn_of(const std::string& region, std::string_view id) override;
    // The stored resource policy of the secret `id` names; none without one.
    std::optional<std::string> resource_policy(const std::string& region,
                                               std::string_view id) override;

  private:
    // GetSecretValue's work on `change`; for a batch, the policy must let BatchGetSecretValue
    // read too.
    nlohmann::json read_value(Book::Change& change, double now, KeyGate& gate,
                              const std::string& region, std::string_view id,
                              const std::optional<std::string>& version_id,
                              const std::optional<std::string>& stage, bool batch) const;
    // CreateSecret, with `then` (if any) run on the change after the creation, adding to its
    // reply.
    using Then = std::function<void(Book::Change& change, nlohmann::json& reply)>;
    nlohmann::json create_then(const std::string& region,
                               const models::secretsmanager::CreateSecret& request,
                               const std::optional<std::string>& kms_key_id,
                               const models::caller::Caller& caller, const Then& then);

    std::unique_ptr<SecretCatalog> catalog_;
    std::unique_ptr<ResourcePolicies> policies_;
    std::unique_ptr<SecretRotation> rotation_;
    std::unique_ptr<SecretReplication> replication_;
};

// The denial of the secret's resource policy for `action` (SecretPolicy::check on the secret's
// ARN); nothing without a policy.
void check_policy(const Secret& secret, std::string_view action);

}  // namespace quoravin::services::secretsmanager
