/*
 * Adds, promotes and removes replica regions by editing secret records inside a catalog
 * transaction. Adding only extends the primary's list of regions, and stopping only clears the
 * replica's link to its primary; the copies and the detachment follow from those edits in the
 * replication step. Removal also deletes the replicas itself. Each operation checks the secret
 * before it writes, then passes its reply through response, which reads the statuses again after
 * the change.
 */
#include "services/secretsmanager/replicas.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using engine::Settle;
using nlohmann::json;

// A region name: two letters, one or more words, a number ("us-east-1").
bool region_name(const std::string& region) {
    // Compiled once, on the first call, and shared by all later ones; initialization of a local
    // static is thread-safe.
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_max_mem(1 << 20);
        return RE2(R"([a-z]{2}(?:-[a-z]+)+-\d+)", options);
    }();
    // The whole text has to match: "us-east-1" and "us-gov-west-1" pass, while "us-east-1a" fails
    // on its last letter.
    return RE2::FullMatch(region, pattern);
}

bool lists(const std::vector<std::string>& regions, const std::string& region) {
    return std::find(regions.begin(), regions.end(), region) != regions.end();
}

}  // namespace

json SecretReplication::replicate_on(Book::Change& change, const std::string& region,
                                     std::string_view id, const ReplicaRegions& regions,
                                     const OptionalBool& force_given) const {
    const auto [key, secret, entry] = state_.resolve(change.state(), region, id);
    if (secret->deleted) throw errors::scheduled_for_deletion();
    if (secret->primary_region) {
        throw errors::invalid_request("A replica cannot replicate to other regions");
    }
    const auto& entries = *regions;
    const bool force = force_given->value_or(false);
    std::vector<std::string> accepted;
    // All regions are checked before the record is written, so one bad entry leaves the secret
    // unchanged.
    for (const auto& added : entries) {
        if (added.kms_key_id) {
            throw AwsError("UnsupportedOperation", "Custom KMS keys are not supported", 400);
        }
        auto target = *added.region;
        // Refuses the secret's own region, a malformed name and a region named twice in this
        // request. A region that is already a replica from an earlier request passes and is
        // skipped when the lists are merged.
        if (target == key.first || !region_name(target) || lists(accepted, target)) {
            throw errors::invalid_parameter("Invalid or duplicate replica region");
        }
        if (const auto there = change.secret(Key{target, key.second})) {
            // A replica of this primary may stay whether or not force is given. A secret with no
            // primary needs force and must replicate nowhere itself. A replica of another primary
            // is refused even with force.
            const bool ours = there->primary_region ? *there->primary_region == key.first
                                                    : force && there->replica_regions.empty();
            if (!ours) {
                throw AwsError("ResourceExistsException",
                               "A secret already exists in the replica region", 400);
            }
        }
        accepted.push_back(std::move(target));
    }
    auto updated = std::make_shared<Secret>(*secret);
    for (auto& target : accepted) {
        // Keeps the list free of duplicates: with "eu-west-1" listed and both "eu-west-1" and
        // "us-west-2" requested, only "us-west-2" is appended.
        if (!lists(updated->replica_regions, target)) updated->replica_regions.push_back(target);
    }
    auto out = replication_result(*updated);
    // A request that adds no region writes nothing. The result is built above because this call
    // moves the record away.
    if (updated->replica_regions != secret->replica_regions) change.put(key, std::move(updated));
    return out;
}

json SecretReplication::replicate(const std::string& region,
                                  const ReplicateSecretToRegions& request) {
    const auto& id = *request.secret_id;
    auto out = state_.transaction(
        [&](Book::Change& change, double) {
            return replicate_on(change, region, id, request.add_replica_regions,
                                request.force_overwrite_replica_secret);
        },
        Settle::record_or_reads);
    return response(region, std::move(out));
}

json SecretReplication::stop(const std::string& region, const StopReplicationToReplica& request) {
    const auto& id = *request.secret_id;
    auto out = state_.transaction(
        [&](Book::Change& change, double) -> json {
            const auto [key, secret, entry] = state_.resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            if (!secret->primary_region) throw errors::invalid_request("Secret is not a replica");
            auto updated = std::make_shared<Secret>(*secret);
            // Clearing the link is the whole promotion here; the replication step recognizes it by
            // a record that had a primary before the change and has none after.
            updated->primary_region.reset();
            change.put(key, updated);
            return updated->identity();
        },
        Settle::record_or_reads);
    return response(region, std::move(out));
}

json SecretReplication::remove(const std::string& region,
                               const RemoveRegionsFromReplication& request) {
    const auto& id = *request.secret_id;
    auto out = state_.transaction(
        [&](Book::Change& change, double) -> json {
            const auto [key, secret, entry] = state_.resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            if (secret->primary_region) {
                throw errors::invalid_request("Only primary secrets can remove replicas");
            }
            const auto& named = *request.remove_replica_regions;
            // Every named region is checked before any is taken out, so an unknown one refuses the
            // request as a whole.
            for (const auto& one : named) {
                if (!lists(secret->replica_regions, one)) {
                    throw errors::invalid_parameter("Region is not a replica");
                }
            }
            auto updated = std::make_shared<Secret>(*secret);
            for (const auto& target : named) {
                std::erase(updated->replica_regions, target);
                // The status goes together with the region, since a leftover entry would still
                // count as membership of the primary.
                updated->replica_status.erase(target);
            }
            auto reply = replication_result(*updated);
            change.put(key, std::move(updated));
            // A promoted replica whose detachment is still pending is its own secret now.
            for (const auto& one : named) {
                const Key target{one, key.second};
                const auto there = change.secret(target);
                // Removes only a record still linked to this primary; an empty link compares
                // unequal to every region, so an independent secret stays.
                if (there && there->primary_region == key.first) change.remove(target);
            }
            return reply;
        },
        Settle::record_or_reads);
    return response(region, std::move(out));
}

json SecretReplication::response(const std::string& region, json reply) {
    // A reply that shows no statuses is returned as it is, without a second read.
    if (!reply.contains("ReplicationStatus")) return reply;
    const auto arn = reply["ARN"].get<std::string>();
    // The reply was built inside the transaction, before the replication step had set statuses for
    // the change. This read sees the committed record, which may already include a later change.
    reply["ReplicationStatus"] = state_.read([&](const Book::State& state, const Book&) {
        return std::move(
            replication_result(*state_.resolve(state, region, arn).secret)["ReplicationStatus"]);
    });
    return reply;
}

}  // namespace quoravin::services::secretsmanager
