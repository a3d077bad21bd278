/*
 * Carries writes from one replica's region to the others over the region link. Writes are queued
 * per thread by defer and go out when the same thread calls send_deferred, which hands each one to
 * send. Each delivery looks the target table up again on arrival and applies the write under that
 * table's lock, or drops it if the table is gone or no longer in the group.
 */
#include "services/dynamodb/replicas/replication.hpp"

#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "services/dynamodb/catalog/catalog.hpp"

namespace quoravin::services::dynamodb::replicas::replication {

// The catalog is held weakly, so neither this object nor a pending delivery keeps it alive; link
// and clock must not be null.
Replication::Replication(std::weak_ptr<const catalog::Catalog> catalog,
                         std::shared_ptr<partitions::link::RegionLink> link,
                         std::shared_ptr<const clock::Clock> clock)
    : catalog_(std::move(catalog)), link_(std::move(link)), clock_(std::move(clock)) {
    if (!link_) throw std::invalid_argument("Replication needs a region link");
    if (!clock_) throw std::invalid_argument("Replication needs a clock");
}

void Replication::send(const Region& source, const group::SharedGroup& group,
                       const std::vector<Region>& targets, const ReplicatedWrite& write) const {
    for (const auto& target : targets) {
        // Captures copies and not this, since a delivery may run after send has returned.
        link_->carry(source, target, [catalog = catalog_, group, target, write] {
            const auto tables = catalog.lock();
            if (!tables) return;
            auto table = tables->find(target, group->table());
            if (!table) return;
            auto locked = table_state::Table::lock(std::move(table));
            // Checked under the lock: a table of the same name may have been recreated outside
            // this group.
            if (!locked->replica || locked->replica->group() != group) return;
            locked->apply_replicated(write);
        });
    }
}

namespace {

// Owns all that a send needs, so the caller's objects may go away in between.
struct Deferred {
    std::shared_ptr<const Replication> replication;
    Region source;
    group::SharedGroup group;
    Targets targets;
    ReplicatedWrite write;
};

std::vector<Deferred>& deferred_here() {
    // One queue per thread needs no lock, but a write deferred on one thread is never sent by
    // another.
    thread_local std::vector<Deferred> deferred;
    return deferred;
}

}  // namespace

void defer(std::shared_ptr<const Replication> replication, const Region& source,
           group::SharedGroup group, Targets targets, ReplicatedWrite write) {
    deferred_here().push_back(Deferred{std::move(replication), source, std::move(group),
                                       std::move(targets), std::move(write)});
}

void send_deferred() noexcept {
    auto& deferred = deferred_here();
    if (deferred.empty()) return;
    // Taken out first: a delivery that runs on this thread at once may defer writes of its own.
    auto sending = std::move(deferred);
    deferred.clear();
    for (auto& each : sending) {
        // A failure drops that one write and the rest still go out; an exception leaving this
        // noexcept function would end the process.
        try {
            each.replication->send(each.source, each.group, *each.targets, each.write);
        } catch (const std::exception& error) {
            spdlog::error("DynamoDB replication of a write of table {} from {} dropped: {}",
                          each.group->table(), each.source.name(), error.what());
        }
    }
}

}  // namespace quoravin::services::dynamodb::replicas::replication
