/*
 * Carries changes of primary secrets to their replicas, directly where the region link is open and
 * otherwise as work for later. The sync step compares each written record with what it held
 * before, writes the copies that may pass, and returns Upsert and Detach items for the rest. Those
 * items are later applied against the catalog as it then stands, or recorded as failed, and copies
 * still outstanding can be rebuilt from the stored statuses. A generation number, raised on the
 * primary and carried by its copies, tells late work from current work.
 */
#include "services/secretsmanager/replication.hpp"

#include <algorithm>
#include <limits>

#include "services/partitions/link.hpp"

namespace quoravin::services::secretsmanager::replication {

namespace {

using partitions::link::Passage;

bool lists(const std::vector<std::string>& regions, const std::string& region) {
    return std::find(regions.begin(), regions.end(), region) != regions.end();
}

bool same_versions(const std::map<std::string, VersionHandle>& a,
                   const std::map<std::string, VersionHandle>& b) {
    // Versions that share a handle are equal without looking inside; otherwise value and creation
    // time decide. The four-iterator form also makes maps of different sizes unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first &&
               (x.second == y.second ||
                (x.second->value == y.second->value && x.second->created == y.second->created));
    });
}

bool same_policy(const std::shared_ptr<const SecretPolicy>& a,
                 const std::shared_ptr<const SecretPolicy>& b) {
    // Two absent policies are equal and one absent policy differs from any present one; past this
    // line both pointers can be dereferenced.
    if (!a || !b) return !a && !b;
    return a == b || a->text() == b->text();
}

// The record the change found at `key` before it began.
std::shared_ptr<const Secret> before_of(const Book::Change& change, const Key& key) {
    const auto& keys = change.replaced().keys;
    const auto found = keys.find(key);
    // A key the change has not touched has no recorded earlier state, so its current record is
    // also the earlier one.
    if (found == keys.end()) return change.secret(key);
    return found->second.before ? found->second.before->secret : nullptr;
}

// The touched keys the change wrote, with what each held before the change.
std::vector<std::pair<Key, std::shared_ptr<const Secret>>> written(const Book::Change& change) {
    // The result is a separate list, so callers can put and remove records while walking it; keys
    // written during the walk show up only in a new call.
    std::vector<std::pair<Key, std::shared_ptr<const Secret>>> out;
    for (const auto& [key, touched] : change.replaced().keys) {
        if (!touched.written) continue;
        out.emplace_back(key, touched.before ? touched.before->secret : nullptr);
    }
    return out;
}

Passage admits(const partitions::link::RegionLink* link, const std::string& from,
               const std::string& to) {
    // Without a link every passage is open, so all replicas are written within the change itself.
    return link ? link->admits(Region(from), Region(to)) : Passage::Open;
}

ReplicaStatus status_of(Passage answer) {
    switch (answer) {
        case Passage::Open:
            return ReplicaStatus::InSync;
        case Passage::Held:
            return ReplicaStatus::InProgress;
        case Passage::Dropped:
            return ReplicaStatus::Failed;
    }
    return ReplicaStatus::Failed;
}

}  // namespace

// Whether a write needs a new round of replication. Read time, replica statuses and the generation
// are left out on purpose of the comparison: they are bookkeeping, and a write that only marks a
// replica InSync or Failed must not raise the generation and send copies again.
bool changed(const Secret* old, const Secret& now) {
    if (old == nullptr) return true;
    const auto& a = *old;
    return !(a.name == now.name && a.arn == now.arn && a.description == now.description &&
             a.tags == now.tags && same_versions(a.versions, now.versions) &&
             a.stages == now.stages && a.created == now.created && a.changed == now.changed &&
             a.deleted == now.deleted && same_policy(a.policy, now.policy) &&
             a.kms_key_id == now.kms_key_id && a.primary_region == now.primary_region &&
             a.replica_regions == now.replica_regions && a.rotation == now.rotation &&
             a.promoted_from == now.promoted_from);
}

std::shared_ptr<Secret> replica(const Secret& primary, const std::string& primary_region,
                                const std::string& replica_region, const Secret* existing) {
    // Starts from a full copy of the primary, including its generation, then clears what belongs
    // to the primary alone: its regions, their statuses and its rotation.
    auto out = std::make_shared<Secret>(primary);
    out->primary_region = primary_region;
    out->promoted_from.reset();
    out->replica_regions.clear();
    out->replica_status.clear();
    out->rotation.reset();
    // The colons limit the match to a whole ARN field: ":us-east-1:" in
    // "arn:aws:secretsmanager:us-east-1:123456789012:secret:db-AbC123" becomes ":eu-west-1:" for a
    // replica there, and the rest stays the same.
    const auto from = ":" + primary_region + ":";
    if (const auto at = out->arn.find(from); at != std::string::npos) {
        out->arn.replace(at, from.size(), ":" + replica_region + ":");
    }
    // The replica's reads are its own.
    out->accessed = existing ? existing->accessed : std::make_shared<ReadTime>();
    return out;
}

// Ends a replica relation from both sides: the primary forgets the region and its status, and a
// promoted secret loses the mark of its pending detachment. Each side is written only if it still
// holds something to clear, so a repeated call writes nothing.
void remove_membership(Book::Change& change, const std::string& primary_region,
                       const std::string& replica_region, const std::string& name) {
    const Key primary_key{primary_region, name};
    if (const auto primary = change.secret(primary_key)) {
        if (lists(primary->replica_regions, replica_region) ||
            primary->replica_status.contains(replica_region)) {
            auto kept = std::make_shared<Secret>(*primary);
            std::erase(kept->replica_regions, replica_region);
            kept->replica_status.erase(replica_region);
            change.put(primary_key, std::move(kept));
        }
    }
    const Key replica_key{replica_region, name};
    if (const auto promoted = change.secret(replica_key);
        promoted && promoted->promoted_from == primary_region) {
        auto done = std::make_shared<Secret>(*promoted);
        done->promoted_from.reset();
        change.put(replica_key, std::move(done));
    }
}

void reconcile_removed_promotions(Book::Change& change) {
    for (const auto& [key, before] : written(change)) {
        // A promoted secret deleted before its detachment was carried out leaves no record to hold
        // the mark, so the primary's entry for the region is cleared here.
        if (before && before->promoted_from && change.find(key) == nullptr) {
            remove_membership(change, *before->promoted_from, key.first, key.second);
        }
    }
}

std::vector<ReplicaWork> sync_partitioned_replicas(Book::Change& change,
                                                   const partitions::link::RegionLink* link) {
    if (change.empty()) return {};
    // Has to come before the copies are made: a primary that still listed the region would put a
    // replica back where the secret was just deleted.
    reconcile_removed_promotions(change);
    std::vector<ReplicaWork> detaches;
    for (const auto& [key, before] : written(change)) {
        if (!before || !before->primary_region) continue;
        const auto now = change.secret(key);
        // What is left is a promotion: the record had a primary before the change, still exists
        // and now has none.
        if (!now || now->primary_region) continue;
        const auto& primary = *before->primary_region;
        // The question is asked from the replica's region towards the primary's, the direction the
        // news of the promotion travels.
        if (admits(link, key.first, primary) == Passage::Open) {
            remove_membership(change, primary, key.first, key.second);
            continue;
        }
        auto pending = std::make_shared<Secret>(*now);
        // The primary cannot be updated yet and goes on listing this region, so the promoted
        // secret remembers whom it left until the Detach is applied.
        pending->promoted_from = primary;
        change.put(key, std::move(pending));
        detaches.push_back(Detach{key.first, primary, key.second});
    }
    std::vector<ReplicaWork> copies;
    // The written keys are collected again because the steps above may have rewritten primaries,
    // which then need a round of their own.
    for (const auto& [key, before] : written(change)) {
        const auto now = change.secret(key);
        // Replicas change only through their primary.
        if (!now || now->primary_region || !changed(before.get(), *now)) continue;
        auto updated = std::make_shared<Secret>(*now);
        // Counts from the record before the change, so several writes in one change raise it once:
        // 4 becomes 5, and a new secret starts at 1. At the largest value it stays there instead
        // of wrapping to 0, which would make new copies look old.
        const auto generation = before ? before->replication_generation : 0;
        updated->replication_generation =
            before ? (generation == std::numeric_limits<std::uint64_t>::max() ? generation
                                                                              : generation + 1)
                   : 1;
        for (const auto& region : updated->replica_regions) {
            const Key target_key{region, key.second};
            const auto target = change.secret(target_key);
            // A promoted replica is not overwritten.
            if (target && before && lists(before->replica_regions, region) &&
                !target->primary_region) {
                // The region was already listed before this change, which marks the independent
                // secret there as a promoted replica. One that a forced replication is taking over
                // sits in a newly listed region and goes on to be overwritten.
                continue;
            }
            auto copy = replica(*updated, key.first, region, target.get());
            const auto answer = admits(link, key.first, region);
            updated->replica_status[region] = status_of(answer);
            if (answer == Passage::Open) {
                change.put(target_key, std::move(copy));
                continue;
            }
            // Until the copy arrives the name is taken by a replica without a value. A secret
            // there that is no replica of this primary (one overwritten on request) is replaced
            // by it too, so that the stored links stay whole.
            if (!before_of(change, target_key) || !target || target->primary_region != key.first) {
                // The placeholder carries the same generation as the copy on its way, which apply
                // accepts because it rejects only lower ones. A replica that already existed is
                // left alone and serves its older value until the copy arrives.
                auto placeholder = std::make_shared<Secret>(*copy);
                placeholder->versions.clear();
                placeholder->stages.clear();
                change.put(target_key, std::move(placeholder));
            }
            // Dropped copies are returned as well as held ones; the status set above tells them
            // apart.
            copies.push_back(Upsert{key.first, region, std::move(copy)});
        }
        // Written after the loop, once the status of every copied region and the new generation
        // are in place.
        change.put(key, std::move(updated));
    }
    detaches.insert(detaches.end(), std::make_move_iterator(copies.begin()),
                    std::make_move_iterator(copies.end()));
    return detaches;
}

std::vector<ReplicaWork> pending(const Book::State& state) {
    std::vector<ReplicaWork> out;
    for (const auto& [key, entry] : state.secrets()) {
        const auto& primary = *entry.secret;
        if (primary.primary_region) continue;
        for (const auto& [region, status] : primary.replica_status) {
            // Both InProgress and Failed replicas get a new copy, taken from the primary as it is
            // now and not as it was when the work was first made.
            if (status == ReplicaStatus::InSync) continue;
            const auto* target = state.find(Key{region, key.second});
            // A region whose secret is gone or no longer linked to this primary gets no work, as
            // apply would discard it.
            if (target == nullptr || target->secret->primary_region != key.first) continue;
            out.push_back(Upsert{key.first, region,
                                 replica(primary, key.first, region, target->secret.get())});
        }
    }
    return out;
}

void apply(Book::Change& change, const ReplicaWork& work) {
    if (const auto* detach = std::get_if<Detach>(&work)) {
        const auto promoted = change.secret(Key{detach->replica, detach->name});
        // The secret may have been deleted, replaced or already detached since the work was made;
        // only a mark naming this same primary is acted on.
        if (promoted && promoted->promoted_from == detach->primary) {
            remove_membership(change, detach->primary, detach->replica, detach->name);
        }
        return;
    }
    const auto& upsert = std::get<Upsert>(work);
    const auto& name = upsert.copy->name;
    const Key primary_key{upsert.primary, name};
    const Key target_key{upsert.replica, name};
    const auto primary = change.secret(primary_key);
    // The primary was deleted or stopped listing the region while the copy waited, so the copy is
    // discarded.
    if (!primary || !lists(primary->replica_regions, upsert.replica)) return;
    const auto target = change.secret(target_key);
    // The target must still be this primary's replica with the same ARN, and the copy must not be
    // older: generation 5 is discarded over a stored 6 but accepted over a stored 5, such as a
    // placeholder.
    if (!target || target->primary_region != upsert.primary || target->arn != upsert.copy->arn ||
        upsert.copy->replication_generation < target->replication_generation) {
        return;
    }
    auto copy = std::make_shared<Secret>(*upsert.copy);
    // The copy holds the read time from when it was made; the target's own is kept so that reads
    // of the replica in between are not lost.
    copy->accessed = target->accessed;
    change.put(target_key, std::move(copy));
    // A copy can be newer than the target and still behind the primary: with target 3, copy 4 and
    // primary 5 the value is stored, but the status waits for copy 5.
    if (primary->replication_generation != upsert.copy->replication_generation) return;
    const auto status = primary->replica_status.find(upsert.replica);
    if (status != primary->replica_status.end() && status->second == ReplicaStatus::InSync) return;
    auto synced = std::make_shared<Secret>(*primary);
    synced->replica_status[upsert.replica] = ReplicaStatus::InSync;
    change.put(primary_key, std::move(synced));
}

void fail(Book::Change& change, const Upsert& upsert) {
    const Key primary_key{upsert.primary, upsert.copy->name};
    const auto primary = change.secret(primary_key);
    // A dropped copy of an earlier generation says nothing about the current one, so it must not
    // overwrite the newer status.
    if (!primary || primary->replication_generation != upsert.copy->replication_generation) return;
    const auto status = primary->replica_status.find(upsert.replica);
    // A status that is already Failed, as set when the link dropped the copy at once, needs no
    // second write.
    if (status != primary->replica_status.end() && status->second == ReplicaStatus::Failed) return;
    auto failed = std::make_shared<Secret>(*primary);
    failed->replica_status[upsert.replica] = ReplicaStatus::Failed;
    change.put(primary_key, std::move(failed));
}

}  // namespace quoravin::services::secretsmanager::replication
