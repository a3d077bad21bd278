// Replication of primary secrets into other regions: the step every secret change runs on the
// keys it touched (replica copies written where the region link admits them, work handed over
// where it holds or drops them). Pure functions on one change, called under the engine's lock.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "services/secretsmanager/book.hpp"
#include "services/secretsmanager/secret.hpp"

namespace quoravin::services::partitions::link {
class RegionLink;
}

namespace quoravin::services::secretsmanager::replication {

// A copy of a primary to install in a replica region once the link lets it pass.
struct Upsert {
    std::string primary;
    std::string replica;
    std::shared_ptr<const Secret> copy;
};
// A promoted replica to take out of its former primary's membership.
struct Detach {
    std::string replica;
    std::string primary;
    std::string name;
};
using ReplicaWork = std::variant<Upsert, Detach>;

// Whether `now` differs from `old` (none: a new record) beyond its last-access time, replica
// statuses and generation.
bool changed(const Secret* old, const Secret& now);
// The record a replica in `replica_region` holds of `primary` (whose region is
// `primary_region`); `existing` is the record already there, whose last-access time it keeps.
std::shared_ptr<Secret> replica(const Secret& primary, const std::string& primary_region,
                                const std::string& replica_region, const Secret* existing);
// Drops `replica_region` from the primary (primary_region, name) and clears the pending
// detachment of (replica_region, name) from that primary.
void remove_membership(Book::Change& change, const std::string& primary_region,
                       const std::string& replica_region, const std::string& name);
// Completes the pending detachments of the promoted replicas the change removed.
void reconcile_removed_promotions(Book::Change& change);
// The replication step on the keys `change` touched: promotions detached or deferred, new
// generations, replica copies written, placeholders reserved; answers the deferred work,
// detachments first. `link` null admits everything.
std::vector<ReplicaWork> sync_partitioned_replicas(Book::Change& change,
                                                   const partitions::link::RegionLink* link);
// The Upsert of every replica of `state` whose status is not InSync: what a restart hands to the
// link again, since held work lives in memory only.
std::vector<ReplicaWork> pending(const Book::State& state);

// What a job of `work` does on `change`: the checked install of an Upsert (InSync when it
// brings the primary's generation) or a Detach's removal of membership.
void apply(Book::Change& change, const ReplicaWork& work);
// Marks the replica of a dropped Upsert Failed, unless the primary has moved on.
void fail(Book::Change& change, const Upsert& upsert);

}  // namespace quoravin::services::secretsmanager::replication
