/*
 * Keeps one entry per separated pair of regions and decides under mutex_ whether work passes,
 * waits in the entry's queue or is counted as dropped. Work from carry is first bound to its
 * request's context, then queued or sent to the background behind a gate that asks the registry
 * again when it runs. Healing takes the entry out of the map under the lock and releases its queue
 * afterwards, through the same gate. Work is run outside the lock, since it may call back into the
 * registry.
 */
#include "services/partitions/partitions.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "services/context/context.hpp"

namespace quoravin::services::partitions {

namespace {

namespace observability = services::observability;
namespace slots = services::context;

// The work bound to the request that carried it: it runs inside that request's context and,
// while the hub still exists, with that request's observer, whenever and wherever it runs.
background::Work correlated(background::Work work) {
    // The context is captured now, on the carrying thread, because the work may run much later on
    // another one. The observer is held weakly, so queued work doesn't keep the hub alive.
    return [context = slots::context(),
            observer = std::weak_ptr<const observability::Observability>(slots::observer()),
            work = std::move(work)] {
        slots::ContextScope context_scope(context);
        if (auto hub = observer.lock()) {
            slots::ObserverScope observer_scope(std::move(hub));
            work();
        } else {
            work();
        }
    };
}

AwsError backlog_full(const RegionPair& pair, std::size_t limit) {
    return AwsError("PartitionBacklogFull",
                    "The partition between '" + pair.first().name() + "' and '" +
                        pair.second().name() + "' already holds " + std::to_string(limit) +
                        " pieces of work; heal it before carrying more",
                    503);
}

AwsError mode_conflict() {
    return AwsError("PartitionModeConflict", "Heal the partition before changing its mode", 409);
}

AwsError not_found() { return AwsError("PartitionNotFound", "No matching partition exists", 404); }

}  // namespace

Partitions::Partitions(RegionCatalog regions, clock::ClockHandle clock,
                       std::shared_ptr<background::Background> background, std::size_t held_limit)
    : regions_(std::move(regions)),
      clock_(std::move(clock)),
      background_(std::move(background)),
      held_limit_(held_limit) {}

Passage Partitions::admits(const Region& source, const Region& target) const {
    // Must come before the pair is built: RegionPair refuses two equal names.
    if (source == target) return Passage::Open;
    const RegionPair pair(source, target);
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(pair);
    if (found == entries_.end()) return Passage::Open;
    return found->second.mode == PartitionMode::Hold ? Passage::Held : Passage::Dropped;
}

// Takes the work by reference: only Held moves it out. After Open, Dropped or an exception the
// caller still owns it.
Passage Partitions::enqueue(const Region& from, const Region& to, background::Work& work,
                            bool bounded) {
    if (from == to) return Passage::Open;
    const RegionPair pair(from, to);
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(pair);
    if (found == entries_.end()) return Passage::Open;
    Entry& entry = found->second;
    if (entry.mode == PartitionMode::Drop) {
        // The caller discards the work, after the lock is let go: its captures may run code.
        ++entry.dropped;
        return Passage::Dropped;
    }
    // Work already accepted (gated or released) is never refused: only new work is bounded.
    if (bounded && entry.held.size() >= held_limit_) throw backlog_full(pair, held_limit_);
    entry.held.push_back(std::move(work));
    // A moved-from callable may still hold something; clearing it leaves the caller's variable
    // definitely empty.
    work = nullptr;
    return Passage::Held;
}

background::Work Partitions::gated(const Region& from, const Region& to, background::Work work) {
    // Holds the registry weakly, so waiting work doesn't prolong its life. The lambda is mutable
    // because enqueue may move the work out, which also makes it good for one run only. The queue
    // receives the inner work and not this wrapper, so repeated holding and healing doesn't stack
    // gates.
    return [registry = weak_from_this(), from, to, work = std::move(work)]() mutable {
        auto self = registry.lock();
        if (!self) return;  // the registry is gone (shutdown): the work is discarded
        if (self->enqueue(from, to, work, false) != Passage::Open) return;
        // Lets go of the registry first, so that long-running work doesn't keep it alive.
        self.reset();
        work();
    };
}

Passage Partitions::carry(const Region& source, const Region& target, background::Work work) {
    // Binding comes before enqueue so that work which is held keeps the context of its own
    // request, not that of whoever heals the partition.
    work = correlated(std::move(work));
    const Passage passage = enqueue(source, target, work, true);
    if (passage != Passage::Open) return passage;
    // The lock is free again by now, so a partition may appear before the work starts; the gate
    // catches that case.
    background_->submit_correlated(gated(source, target, std::move(work)));
    return Passage::Open;
}

void Partitions::drop_noted(const Region& source, const Region& target) {
    if (source == target) return;
    const RegionPair pair(source, target);
    std::lock_guard lock(mutex_);
    // The partition may have been healed since admits answered; nothing is counted then.
    if (const auto found = entries_.find(pair); found != entries_.end()) ++found->second.dropped;
}

void Partitions::note_blocked(const RegionPair& pair) {
    std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(pair); found != entries_.end()) {
        ++found->second.blocked_requests;
    }
}

Partition Partitions::snapshot(const RegionPair& pair, const Entry& entry) {
    Partition partition;
    partition.a = pair.first();
    partition.b = pair.second();
    partition.mode = entry.mode;
    partition.created_at = entry.created_at;
    partition.held = entry.held.size();
    partition.dropped = entry.dropped;
    partition.blocked_requests = entry.blocked_requests;
    return partition;
}

std::vector<Partition> Partitions::list() const {
    std::vector<Partition> partitions;
    // Held for the whole copy, so the counts of all partitions belong to one moment.
    std::lock_guard lock(mutex_);
    partitions.reserve(entries_.size());
    for (const auto& [pair, entry] : entries_) partitions.push_back(snapshot(pair, entry));
    return partitions;
}

// The caller must hold mutex_, which can't be locked twice, and must have ruled out a different
// mode: an existing entry is returned as it stands.
Created Partitions::insert(const RegionPair& pair, PartitionMode mode) {
    if (const auto found = entries_.find(pair); found != entries_.end()) {
        return Created{true, snapshot(pair, found->second)};
    }
    Entry entry{mode, clock_->now(), {}, 0, 0};
    const auto [placed, inserted] = entries_.emplace(pair, std::move(entry));
    return Created{false, snapshot(pair, placed->second)};
}

Created Partitions::create(std::string_view a, std::string_view b, PartitionMode mode) {
    // Names are resolved and the pair is built before locking, so bad input fails without touching
    // the registry.
    Region first = regions_.resolve(a);
    Region second = regions_.resolve(b);
    const RegionPair pair(std::move(first), std::move(second));
    std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(pair);
        found != entries_.end() && found->second.mode != mode) {
        throw mode_conflict();
    }
    return insert(pair, mode);
}

std::vector<Created> Partitions::isolate(std::string_view region, PartitionMode mode) {
    const Region isolated = regions_.resolve(region);
    std::vector<RegionPair> pairs;
    for (const auto& other : regions_.regions()) {
        if (other != isolated) pairs.emplace_back(isolated, other);
    }
    // One lock covers both loops. The first only checks and the second only inserts, so a conflict
    // on the last pair leaves no new partitions behind, and no other thread can slip one in
    // between.
    std::lock_guard lock(mutex_);
    for (const auto& pair : pairs) {
        if (const auto found = entries_.find(pair);
            found != entries_.end() && found->second.mode != mode) {
            throw mode_conflict();
        }
    }
    std::vector<Created> created;
    created.reserve(pairs.size());
    for (const auto& pair : pairs) created.push_back(insert(pair, mode));
    return created;
}

Healed Partitions::heal(const RegionPair& pair) {
    // Declared outside the locked block so that the entry outlives it. Extracting the node takes
    // the queue along without copying the work.
    decltype(entries_)::node_type removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(pair);
        if (found == entries_.end()) throw not_found();
        removed = entries_.extract(found);
    }
    return release(pair, std::move(removed.mapped()));
}

Healed Partitions::heal_region(std::string_view region) {
    const Region healed_region = regions_.resolve(region);
    std::vector<std::pair<RegionPair, Entry>> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto at = entries_.begin(); at != entries_.end();) {
            if (at->first.involves(healed_region)) {
                // The entry is moved out before erase destroys it, and erase returns the next
                // position, which keeps the loop valid.
                removed.emplace_back(at->first, std::move(at->second));
                at = entries_.erase(at);
            } else {
                ++at;
            }
        }
    }
    if (removed.empty()) throw not_found();
    Healed total;
    // Each pair gets its own chain, so order is kept within a pair but not between pairs. Counts
    // are summed: a hold partition with 3 queued and a drop partition with 5 dropped give released
    // 3 and dropped 5.
    for (auto& [pair, entry] : removed) {
        const Healed one = release(pair, std::move(entry));
        total.released += one.released;
        total.dropped += one.dropped;
    }
    return total;
}

Healed Partitions::release(const RegionPair& pair, Entry entry) {
    // Read before the queue is emptied below. The released count is what was handed on; a newer
    // partition may still hold or drop some of it.
    const Healed healed{entry.held.size(), entry.dropped};
    // Drop-mode entries end here, since enqueue never queues anything for them.
    if (entry.held.empty()) return healed;
    // One chain per partition: each item runs to its end before the next starts. Every item
    // passes the gate again, so a partition made in the meantime holds or drops it anew.
    std::vector<background::Work> chain;
    chain.reserve(entry.held.size());
    for (auto& work : entry.held) {
        chain.push_back(gated(pair.first(), pair.second(), std::move(work)));
    }
    background_->submit_correlated([chain = std::move(chain)] {
        for (const auto& work : chain) {
            // Caught per item, so one failure doesn't stop the rest of the chain.
            try {
                work();
            } catch (const std::exception& error) {
                spdlog::warn("released cross-region work failed: {}", error.what());
            } catch (...) {
                spdlog::warn("released cross-region work failed");
            }
        }
    });
    return healed;
}

}  // namespace quoravin::services::partitions
