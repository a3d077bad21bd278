#include "services/secretsmanager/secrets_manager.hpp"

#include <spdlog/spdlog.h>

#include "models/secretsmanager/arns.hpp"
#include "services/partitions/link.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/replica_state.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;
using engine::Settle;

void require_sealed(const clients::catalog::SnapshotStore& store,
                    const clients::catalog::ChangeLog& log) {
    if (!store.encrypted() || !log.encrypted()) {
        throw AwsError::internal("Secrets Manager requires encrypted storage");
    }
}

}  // namespace

SecretsManager::SecretsManager(std::string account, std::shared_ptr<const ids::IdSource> ids,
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

SecretsManager::~SecretsManager() { replicas_->close(); }

SecretsManager& SecretsManager::with_functions(
    std::shared_ptr<const invocation::FunctionInvocation> functions) {
    functions_ = std::move(functions);
    return *this;
}

SecretsManager& SecretsManager::with_region_link(std::shared_ptr<partitions::link::RegionLink> link) {
    link_ = std::move(link);
    return *this;
}

SecretsManager& SecretsManager::with_keys(std::shared_ptr<invocation::KeyProvider> keys) {
    keys_ = std::move(keys);
    return *this;
}

void SecretsManager::start(std::shared_ptr<clients::catalog::SnapshotStore> store,
                           std::shared_ptr<clients::catalog::ChangeLog> log) {
    require_sealed(*store, *log);
    state_.start(std::move(store), std::move(log));
    resume_replicas();
}

void SecretsManager::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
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

void SecretsManager::stop() { state_.stop(); }

double SecretsManager::now() const {
    return static_cast<double>(clock::millis(clock_->now())) / 1000.0;
}

json SecretsManager::transaction(const Work& work, Settle settle) {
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

void SecretsManager::carry_replicas(std::vector<replication::ReplicaWork> work) {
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

void SecretsManager::resume_replicas() {
    carry_replicas(state_.read(
        [](const Book::State& state, const Book&) { return replication::pending(state); }));
}

json SecretsManager::gated(const GatedWork& work, Settle settle,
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

Found SecretsManager::resolve(const Book::State& state, const std::string& region,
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

Found SecretsManager::writable(const Book::Change& change, const std::string& region,
                               std::string_view id) const {
    auto found = resolve(change.state(), region, id);
    if (found.secret->primary_region) throw errors::replica_read_only();
    return found;
}

void SecretsManager::sweep(Book::Change& change, double now) {
    const auto& deletions = change.state().deletions();
    while (!deletions.empty()) {
        const auto first = deletions.begin();
        if (first->first.first > now) return;
        const Key due = first->first.second;
        change.remove(due);
    }
}

std::optional<std::string> SecretsManager::arn_of(const std::string& region, std::string_view id) {
    try {
        return state_.read([&](const Book::State& state, const Book&) {
            return std::optional<std::string>(resolve(state, region, id).secret->arn);
        });
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

std::optional<std::string> SecretsManager::resource_policy(const std::string& region,
                                                           std::string_view id) {
    try {
        return state_.read(
            [&](const Book::State& state, const Book&) -> std::optional<std::string> {
                const auto& policy = resolve(state, region, id).secret->policy;
                if (!policy) return std::nullopt;
                return policy->text();
            });
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

json SecretsManager::describe(const std::string& region, std::string_view id) {
    return transaction(
        [&](Book::Change& change, double) {
            return resolve(change.state(), region, id).secret->metadata(false);
        },
        Settle::record_or_reads);
}

json SecretsManager::versions(const std::string& region, std::string_view id,
                              bool include_deprecated) {
    return transaction(
        [&](Book::Change& change, double) {
            const auto secret = resolve(change.state(), region, id).secret;
            if (secret->deleted) throw errors::scheduled_for_deletion();
            json listed = json::array();
            for (const auto& [version_id, version] : secret->versions) {
                auto labels = secret->labels_of(version_id);
                if (labels.empty() && !include_deprecated) continue;
                listed.push_back({{"VersionId", version_id},
                                  {"VersionStages", std::move(labels)},
                                  {"CreatedDate", version->created}});
            }
            auto out = secret->identity();
            out["Versions"] = std::move(listed);
            return out;
        },
        Settle::record_or_reads);
}

json SecretsManager::delete_secret(const std::string& region, std::string_view id, bool force,
                                   std::optional<std::uint64_t> recovery_window_days) {
    if (force && recovery_window_days) {
        throw errors::invalid_parameter(
            "ForceDeleteWithoutRecovery and RecoveryWindowInDays cannot both be set");
    }
    const auto window = recovery_window_days.value_or(30);
    if (window < 7 || window > 30) {
        throw errors::invalid_parameter("RecoveryWindowInDays must be between 7 and 30");
    }
    return transaction(
        [&](Book::Change& change, double now) {
            Found found;
            try {
                found = resolve(change.state(), region, id);
            } catch (const AwsError&) {
                // Forcing the deletion of a secret that is not there succeeds.
                if (!force) throw;
                return json{{"Name", std::string(id)}, {"DeletionDate", now}};
            }
            const auto& [key, secret, entry] = found;
            if (secret->primary_region || !secret->replica_regions.empty()) {
                throw errors::invalid_request("Remove replicas before deleting a primary secret");
            }
            auto out = secret->identity();
            if (force) {
                change.remove(key);
                out["DeletionDate"] = now;
                return out;
            }
            if (!secret->deleted) {
                auto scheduled = std::make_shared<Secret>(*secret);
                scheduled->deleted = now + static_cast<double>(window) * day_seconds;
                change.put(key, scheduled);
                out["DeletionDate"] = *scheduled->deleted;
            } else {
                out["DeletionDate"] = *secret->deleted;
            }
            return out;
        },
        Settle::record_or_reads);
}

json SecretsManager::restore(const std::string& region, std::string_view id) {
    return transaction(
        [&](Book::Change& change, double now) {
            const auto [key, secret, entry] = writable(change, region, id);
            auto restored = std::make_shared<Secret>(*secret);
            restored->deleted.reset();
            restored->changed = now;
            change.put(key, restored);
            return restored->identity();
        },
        Settle::record_or_reads);
}

}  // namespace quoravin::services::secretsmanager
