// SecretCatalog: the state every part of Secrets Manager works on: the sealed "secretsmanager"
// catalog on the logged-state engine (document and change log), the lookups that find a secret
// by name or ARN, the changes that sweep the secrets whose deletion time has come before they
// run and hand their replica copies to the region link once durable, and the customer keys'
// grants a change waits for. SecretsManager owns it and hands it to its components, which keep
// no state of the catalog's; safe for concurrent calls once built.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/caller.hpp"
#include "models/secretsmanager/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/secretsmanager/book.hpp"
#include "services/secretsmanager/key_gate.hpp"
#include "services/secretsmanager/replication.hpp"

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

class SecretCatalog {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/secretsmanager").
    SecretCatalog(std::string account, std::shared_ptr<const ids::IdSource> ids,
                  std::shared_ptr<const clock::Clock> clock, std::string name_space);
    // Replica work the link still holds does nothing after this.
    ~SecretCatalog();
    SecretCatalog(const SecretCatalog&) = delete;
    SecretCatalog& operator=(const SecretCatalog&) = delete;

    // The link replicas cross regions through, and KMS, which decides the uses of customer
    // keys; before the catalog is shared.
    void with_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    void with_keys(std::shared_ptr<invocation::KeyProvider> keys);

    // As SecretsManager::start, start_loading and stop.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause);
    void stop();

    const std::string& account() const { return account_; }
    const ids::IdSource& ids() const { return *ids_; }
    // The clock's time in seconds since the epoch, truncated to milliseconds.
    double now() const;
    // The version id of a write: its ClientRequestToken, else a new UUID. Throws
    // "InvalidParameterException" "ClientRequestToken must contain 32 to 64 characters".
    std::string version_id(const models::secretsmanager::SecretWrite& write) const;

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
    // Runs `reading(state, book)` under the lock, changing nothing.
    template <class Reading>
    auto read(Reading&& reading) {
        return state_.read(std::forward<Reading>(reading));
    }

    // The key (and the record) of the secret `id` names in `region` of `state`: a name, a full
    // ARN, or an ARN without its six-character suffix, each cut to its name and looked up.
    // Throws "ResourceNotFoundException" "Secret or version was not found".
    Found resolve(const Book::State& state, const std::string& region, std::string_view id) const;
    // As `resolve` on `change`, for a secret that must be no replica: throws
    // "InvalidRequestException" "Replica secrets are read-only; stop replication first".
    Found writable(const Book::Change& change, const std::string& region,
                   std::string_view id) const;
    // Removes from `change` every secret whose deletion time is at or before `now`.
    static void sweep(Book::Change& change, double now);

  private:
    // Hands the deferred work of a durable change to the region link.
    void carry_replicas(std::vector<replication::ReplicaWork> work);
    // Carries again the copies a restart found not in sync (held work lives in memory only).
    void resume_replicas();

    std::string account_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<partitions::link::RegionLink> link_;
    std::shared_ptr<invocation::KeyProvider> keys_;
    engine::LoggedState<Book> state_;
    std::shared_ptr<replication::ReplicaState> replicas_;
};

}  // namespace quoravin::services::secretsmanager
