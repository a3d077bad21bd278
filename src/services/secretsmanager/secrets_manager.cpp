/*
 * Offers the secret operations by region and id, and wires together the catalog and the policy,
 * rotation and replication parts that work on it. The setters and the start and stop calls pass
 * straight on to the part concerned. An operation resolves the id inside a catalog read or
 * transaction; one that changes a secret copies the shared record, edits the copy and puts it back
 * under the same key. Refusals leave as AwsError, except in the two lookups that answer with
 * nullopt.
 */
#include "services/secretsmanager/secrets_manager.hpp"

#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;
using engine::Settle;

}  // namespace

// The other three parts are built from `*catalog_`, so the catalog must exist first. Members are
// initialised in the order the class declares them, not the order written here, so `catalog_` has
// to stay declared ahead of them.
SecretsManager::SecretsManager(std::string account, std::shared_ptr<const ids::IdSource> ids,
                               std::shared_ptr<const clock::Clock> clock, std::string name_space)
    : catalog_(std::make_unique<SecretCatalog>(std::move(account), std::move(ids), std::move(clock),
                                               std::move(name_space))),
      policies_(std::make_unique<ResourcePolicies>(*catalog_)),
      rotation_(std::make_unique<SecretRotation>(*catalog_)),
      replication_(std::make_unique<SecretReplication>(*catalog_)) {}

SecretsManager::~SecretsManager() = default;

SecretsManager& SecretsManager::with_functions(
    std::shared_ptr<const invocation::FunctionInvocation> functions) {
    rotation_->with_functions(std::move(functions));
    return *this;
}

SecretsManager& SecretsManager::with_region_link(std::shared_ptr<partitions::link::RegionLink> link) {
    catalog_->with_region_link(std::move(link));
    return *this;
}

SecretsManager& SecretsManager::with_keys(std::shared_ptr<invocation::KeyProvider> keys) {
    catalog_->with_keys(std::move(keys));
    return *this;
}

void SecretsManager::start(std::shared_ptr<clients::catalog::SnapshotStore> store,
                           std::shared_ptr<clients::catalog::ChangeLog> log) {
    catalog_->start(std::move(store), std::move(log));
}

void SecretsManager::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                   std::shared_ptr<clients::catalog::ChangeLog> log,
                                   std::function<void(std::exception_ptr)> finished,
                                   std::chrono::milliseconds pause) {
    catalog_->start_loading(std::move(store), std::move(log), std::move(finished), pause);
}

void SecretsManager::stop() { catalog_->stop(); }

std::optional<std::string> SecretsManager::arn_of(const std::string& region, std::string_view id) {
    // Any AwsError raised while resolving becomes nullopt, so the caller cannot tell why there is
    // no ARN. Other exceptions pass through. The ARN is returned as a copy, independent of the
    // catalog state.
    try {
        return catalog_->read([&](const Book::State& state, const Book&) {
            return std::optional<std::string>(catalog_->resolve(state, region, id).secret->arn);
        });
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

std::optional<std::string> SecretsManager::resource_policy(const std::string& region,
                                                           std::string_view id) {
    try {
        return catalog_->read(
            [&](const Book::State& state, const Book&) -> std::optional<std::string> {
                const auto& policy = catalog_->resolve(state, region, id).secret->policy;
                // A secret without a policy gives the same nullopt as an id that does not resolve.
                if (!policy) return std::nullopt;
                return policy->text();
            });
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

// Makes no deletion check of its own, unlike `versions`: for a secret scheduled for deletion, the
// reply carries "DeletedDate".
json SecretsManager::describe(const std::string& region, std::string_view id) {
    return catalog_->transaction(
        [&](Book::Change& change, double) {
            return catalog_->resolve(change.state(), region, id).secret->metadata(false);
        },
        Settle::record_or_reads);
}

json SecretsManager::versions(const std::string& region, std::string_view id,
                              bool include_deprecated) {
    return catalog_->transaction(
        [&](Book::Change& change, double) {
            const auto secret = catalog_->resolve(change.state(), region, id).secret;
            if (secret->deleted) throw errors::scheduled_for_deletion();
            json listed = json::array();
            for (const auto& [version_id, version] : secret->versions) {
                auto labels = secret->labels_of(version_id);
                // A version counts as deprecated when no label names it. The rest are listed in
                // ascending order of version id.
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
    // The default of 30 also lets a forced deletion, which has no window, pass the range check.
    // Both checks need only the request, so they come before the transaction.
    const auto window = recovery_window_days.value_or(30);
    if (window < 7 || window > 30) {
        throw errors::invalid_parameter("RecoveryWindowInDays must be between 7 and 30");
    }
    return catalog_->transaction(
        [&](Book::Change& change, double now) {
            Found found;
            try {
                found = catalog_->resolve(change.state(), region, id);
            } catch (const AwsError&) {
                // Forcing the deletion of a secret that is not there succeeds.
                if (!force) throw;
                // With no record to take an identity from, the reply repeats the id as it was
                // given and has no ARN.
                return json{{"Name", std::string(id)}, {"DeletionDate", now}};
            }
            const auto& [key, secret, entry] = found;
            // Holds for a replica as well as for a primary that still has replicas, and `force`
            // does not get past it.
            if (secret->primary_region || !secret->replica_regions.empty()) {
                throw errors::invalid_request("Remove replicas before deleting a primary secret");
            }
            auto out = secret->identity();
            if (force) {
                change.remove(key);
                out["DeletionDate"] = now;
                return out;
            }
            // Deleting a secret that is already scheduled changes nothing: it answers with the
            // first date, so a repeat with another window neither extends nor shortens the wait.
            if (!secret->deleted) {
                // Stored records are shared and constant, so the date goes on a copy; the versions
                // are shared by pointer, not duplicated. A window of 7 days puts the date 604,800
                // seconds after `now`.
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
    return catalog_->transaction(
        [&](Book::Change& change, double now) {
            const auto [key, secret, entry] = catalog_->writable(change, region, id);
            auto restored = std::make_shared<Secret>(*secret);
            // Clearing a date that is not set does nothing, but `changed` moves to `now` in either
            // case.
            restored->deleted.reset();
            restored->changed = now;
            change.put(key, restored);
            return restored->identity();
        },
        Settle::record_or_reads);
}

}  // namespace quoravin::services::secretsmanager
