// SecretsManager: the account's secrets in every region of the installation. It keeps the
// sealed "secretsmanager" catalog on the logged-state engine (document and change log): every
// operation is one change of that engine, which sweeps the secrets whose deletion time has come,
// finds the secret by name or ARN through lookups (never a walk of the catalog), and replies once
// what it shows is durable. A read records its time in a record of its own that the reply does
// not wait for and the engine makes durable soon after. Built once at assembly and shared (the request layer, Parameter Store); safe for
// concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/secretsmanager/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/secretsmanager/book.hpp"

namespace quoravin::services::invocation {
class FunctionInvocation;
}
namespace quoravin::services::partitions::link {
class RegionLink;
}

namespace quoravin::services::secretsmanager {

// A secret as a lookup found it: its catalog key, its record and the record's entry.
struct Found {
    Key key;
    std::shared_ptr<const Secret> secret;
    Book::Entry entry;
};

class SecretsManager {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/secretsmanager").
    SecretsManager(std::string account, std::shared_ptr<const ids::IdSource> ids,
                   std::shared_ptr<const clock::Clock> clock, std::string name_space);
    SecretsManager(const SecretsManager&) = delete;
    SecretsManager& operator=(const SecretsManager&) = delete;

    // The rotation backend (Lambda) and the link replicas cross regions through; kept for the
    // rotation and replication of secrets. Before the service is shared.
    SecretsManager& with_functions(std::shared_ptr<const invocation::FunctionInvocation> functions);
    SecretsManager& with_region_link(std::shared_ptr<partitions::link::RegionLink> link);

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

    // The operations; each answers its reply object or throws AwsError.
    nlohmann::json create(const std::string& region, const models::secretsmanager::CreateSecret& request);
    nlohmann::json update(const std::string& region, std::string_view id,
                          const std::optional<std::string>& description,
                          const models::secretsmanager::SecretWrite& write);
    // GetSecretValue: the version named by id or stage (AWSCURRENT when neither is given).
    nlohmann::json get(const std::string& region, std::string_view id,
                       const std::optional<std::string>& version_id,
                       const std::optional<std::string>& stage);
    nlohmann::json put(const std::string& region, std::string_view id,
                       const models::secretsmanager::SecretWrite& write);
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

    // The full ARN of the secret `id` names in `region`, as the live catalog holds it; none when
    // it names none.
    std::optional<std::string> arn_of(const std::string& region, std::string_view id);
    // The stored resource policy of the secret `id` names; none without one.
    std::optional<std::string> resource_policy(const std::string& region, std::string_view id);

    // The key (and the record) of the secret `id` names in `region` of `state`: a name, a full
    // ARN, or an ARN without its six-character suffix, each cut to its name and looked up.
    // Throws "ResourceNotFoundException" "Secret or version was not found".
    Found resolve(const Book::State& state, const std::string& region, std::string_view id) const;
    // Removes from `change` every secret whose deletion time is at or before `now`.
    static void sweep(Book::Change& change, double now);

  private:
    using Work = std::function<nlohmann::json(Book::Change& change, double now)>;
    // Runs `work` as one change after the sweep, replying as `settle` says; a refusal is answered
    // once what it rests on is durable.
    nlohmann::json transaction(const Work& work, engine::Settle settle);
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
    engine::LoggedState<Book> state_;
};

// The denial of the secret's resource policy for `action`: only explicit Deny statements on
// "secretsmanager:*", "*" or the action, and on "*" or the secret's ARN, count. Throws
// "AccessDeniedException" (400) "Secret access is denied by its resource policy", and
// "InternalFailure" "Stored resource policy is corrupt" for a policy that does not read.
void check_policy(const Secret& secret, std::string_view action);

}  // namespace quoravin::services::secretsmanager
