#include "services/secretsmanager/catalog.hpp"

#include <spdlog/spdlog.h>

#include "models/secretsmanager/arns.hpp"
#include "services/partitions/link.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/replica_state.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using engine::Settle;
using nlohmann::json;

void require_sealed(const clients::catalog::SnapshotStore& store,
                    const clients::catalog::ChangeLog& log) {
    if (!store.encrypted() || !log.encrypted()) {
        throw AwsError::internal("Secrets Manager requires encrypted storage");
    }
}

}  // namespace

SecretCatalog::SecretCatalog(std::string account, std::shared_ptr<const ids::IdSource> ids,
                             std::shared_ptr<const clock::Clock> clock, std::string name_space)
    : account_(account),
      ids_(std::move(ids)),
      clock_(clock),
      // The document's frame is {"format":1,"secrets":[]}; reads record their time in records
      // that nothing else may wait for.
      state_(std::move(clock), Book(std::move(account)),
             {"Secrets Manager", std::move(name_space), 25, true, true}),
      // A replica job is a change of the same engine, awaited like any other.
      replicas_(std::make_shared<replication::ReplicaState>(
          [this](const replication::ReplicaState::Body& body) {
              state_.commit([&](Book&, Book::Change& change, std::int64_t) { body(change); },
                            Settle::record);
          })) {}

SecretCatalog::~SecretCatalog() { replicas_->close(); }

void SecretCatalog::with_region_link(std::shared_ptr<partitions::link::RegionLink> link) {
    link_ = std::move(link);
}

void SecretCatalog::with_keys(std::shared_ptr<invocation::KeyProvider> keys) {
    keys_ = std::move(keys);
}

void SecretCatalog::start(std::shared_ptr<clients::catalog::SnapshotStore> store,
                          std::shared_ptr<clients::catalog::ChangeLog> log) {
    require_sealed(*store, *log);
    state_.start(std::move(store), std::move(log));
    resume_replicas();
}

void SecretCatalog::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                  std::shared_ptr<clients::catalog::ChangeLog> log,
                                  std::function<void(std::exception_ptr)> finished,
                                  std::chrono::milliseconds pause) {
    require_sealed(*store, *log);
    state_.start_loading(
        std::move(store), std::move(log),
        [this, finished = std::move(finished)](std::exception_ptr failure) {
            if (!failure) resume_replicas();
            if (finished) finished(failure);
        },
        pause);
}

void SecretCatalog::stop() { state_.stop(); }

double SecretCatalog::now() const {
    return static_cast<double>(clock::millis(clock_->now())) / 1000.0;
}

std::string SecretCatalog::version_id(const models::secretsmanager::SecretWrite& write) const {
    auto token = write.client_request_token ? *write.client_request_token : ids_->uuid();
    if (token.size() < 32 || token.size() > 64) {
        throw errors::invalid_parameter("ClientRequestToken must contain 32 to 64 characters");
    }
    return token;
}

json SecretCatalog::transaction(const Work& work, Settle settle) {
    json out;
    std::vector<replication::ReplicaWork> deferred;
    engine::LoggedState<Book>::Terms terms;
    // A refusal such as "not found" may rest on a removal not yet durable.
    terms.settle_failures = true;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t now_ms) {
            const double now = static_cast<double>(now_ms) / 1000.0;
            sweep(change, now);
            out = work(change, now);
            // The replica copies and statuses go into the change's own record.
            deferred = replication::sync_partitioned_replicas(change, link_.get());
        },
        settle, terms);
    // The change is durable: what the link held back may go.
    carry_replicas(std::move(deferred));
    return out;
}

void SecretCatalog::carry_replicas(std::vector<replication::ReplicaWork> work) {
    if (work.empty()) return;
    using partitions::link::Passage;
    for (auto& item : work) {
        // Without a link everything passes at once.
        if (!link_) {
            replicas_->job(item);
            continue;
        }
        const auto* upsert = std::get_if<replication::Upsert>(&item);
        const auto* detach = std::get_if<replication::Detach>(&item);
        const Region from(upsert ? upsert->primary : detach->replica);
        const Region to(upsert ? upsert->replica : detach->primary);
        std::optional<replication::Upsert> dropped_copy;
        if (upsert) dropped_copy = *upsert;
        auto answer = Passage::Dropped;
        try {
            answer = link_->carry(from, to, [state = replicas_, item] { state->job(item); });
        } catch (const AwsError& error) {
            // A partition whose backlog is full refuses more: the change stands, its copy is
            // dropped.
            spdlog::warn("Secret replication failed: {}", error.to_string());
        }
        if (answer != Passage::Dropped || !dropped_copy) continue;
        try {
            replicas_->fail(*dropped_copy);
        } catch (const AwsError& error) {
            spdlog::warn("Secret replica status commit failed: {}", error.to_string());
        }
    }
}

void SecretCatalog::resume_replicas() {
    carry_replicas(state_.read(
        [](const Book::State& state, const Book&) { return replication::pending(state); }));
}

json SecretCatalog::gated(const GatedWork& work, Settle settle,
                          const models::caller::Caller& caller) {
    // Each round grants what the state it saw needed; a secret whose key changed meanwhile asks
    // again, which a few rounds always settle.
    constexpr int rounds = 8;
    KeyGate gate;
    for (int round = 1;; ++round) {
        try {
            return transaction(
                [&](Book::Change& change, double now) {
                    gate.begin();
                    return work(change, now, gate);
                },
                settle);
        } catch (const KeysNeeded& needed) {
            if (round == rounds)
                throw AwsError::internal("Secret key authorization did not settle");
            gate.grant(needed.uses, keys_.get(), caller);
        }
    }
}

Found SecretCatalog::resolve(const Book::State& state, const std::string& region,
                             std::string_view id) const {
    Key named{region, std::string(id)};
    if (const auto* entry = state.find(named)) {
        return {std::move(named), entry->secret, *entry};
    }
    const std::string prefix = models::secretsmanager::secret_arn(region, account_, "");
    if (!id.starts_with(prefix)) throw errors::not_found();
    const auto rest = id.substr(prefix.size());
    // A full ARN: the name precedes its final "-" and six characters.
    if (rest.size() > 7 && rest[rest.size() - 7] == '-') {
        Key full{region, std::string(rest.substr(0, rest.size() - 7))};
        const auto* entry = state.find(full);
        if (entry != nullptr && entry->secret->arn == id) {
            return {std::move(full), entry->secret, *entry};
        }
    }
    // An ARN without its suffix: the name is all of the rest. One name has one ARN, so the
    // candidates are never more than one.
    Key partial{region, std::string(rest)};
    if (const auto* entry = state.find(partial)) {
        const auto& arn = entry->secret->arn;
        if (arn.size() == id.size() + 7 && arn.starts_with(id) && arn[id.size()] == '-') {
            return {std::move(partial), entry->secret, *entry};
        }
    }
    throw errors::not_found();
}

Found SecretCatalog::writable(const Book::Change& change, const std::string& region,
                              std::string_view id) const {
    auto found = resolve(change.state(), region, id);
    if (found.secret->primary_region) throw errors::replica_read_only();
    return found;
}

void SecretCatalog::sweep(Book::Change& change, double now) {
    const auto& deletions = change.state().deletions();
    while (!deletions.empty()) {
        const auto first = deletions.begin();
        if (first->first.first > now) return;
        const Key due = first->first.second;
        change.remove(due);
    }
}

}  // namespace quoravin::services::secretsmanager
