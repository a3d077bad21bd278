/*
 * Carries committed item changes to other regions through one ordered queue per group, source and
 * target. `defer` parks a write on the committing thread, and `send_deferred` later passes it to
 * `send`, which queues it and gives the link a task. When that task runs, `passed` marks the entry
 * and `drain` lands the ready writes from the head on. An exception from the hand-off or the
 * landing goes to `failed`, and `retry` starts the head again. A lane's mutex guards its queue and
 * flags and is let go before the link, the landing or the group is called.
 */
#include "services/dynamodb/table_state/replication.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

namespace quoravin::services::dynamodb::replicas::replication {

using partitions::link::Passage;

namespace {

// The entry of that id in a queue kept in ascending id order, or its end.
template <typename Queue>
auto entry_of(Queue& queue, std::uint64_t id) {
    // The search relies on ids being given out and appended under the lane's mutex, which keeps
    // the queue ascending even when an entry is erased from the middle. With ids 4, 6 and 7, a
    // search for 5 stops at 6, and the id check turns that into the end.
    const auto found = std::lower_bound(queue.begin(), queue.end(), id,
                                        [](const auto& entry, std::uint64_t wanted) {
                                            return entry.id < wanted;
                                        });
    return found != queue.end() && found->id == id ? found : queue.end();
}

std::int64_t write_bytes(const ReplicatedWrite& write) {
    // A deletion has no item and counts as 0 bytes. The charge on queueing and the give-back on
    // removal both use this, so they cancel out.
    return write.item ? static_cast<std::int64_t>(write.item->bytes) : 0;
}

}  // namespace

Replication::Replication(std::weak_ptr<const Landing> catalog,
                         std::shared_ptr<partitions::link::RegionLink> link,
                         std::shared_ptr<const clock::Clock> clock,
                         std::shared_ptr<background::Background> background, loops::PaceHandle pace,
                         std::shared_ptr<footprint::Footprint> footprint)
    : catalog_(std::move(catalog)),
      link_(std::move(link)),
      clock_(std::move(clock)),
      background_(std::move(background)),
      pace_(std::move(pace)),
      footprint_(std::move(footprint)) {
    if (!link_) throw std::invalid_argument("Replication needs a region link");
    if (!clock_) throw std::invalid_argument("Replication needs a clock");
    // `failed` submits to the background runner whenever there is a pace, so a pace alone is
    // refused here.
    if (pace_ && !background_) throw std::invalid_argument("Replication needs a background runner");
}

void Replication::send(const Region& source, const group::SharedGroup& group,
                       const std::vector<Region>& targets, const ReplicatedWrite& write) const {
    for (const auto& target : targets) {
        SharedLane lane;
        std::uint64_t id = 0;
        bool kick = false;
        {
            // Held until the write is queued: `forget_if_idle` takes the same two mutexes in the
            // same order, so it cannot drop the lane between the lookup and the push.
            std::lock_guard lanes(lanes_mutex_);
            // The group's address can serve as a key because the lane owns the group: the address
            // cannot be reused while the lane is in the table.
            auto& slot = lanes_[LaneKey{group.get(), source, target}];
            if (!slot) {
                slot = std::make_shared<Lane>();
                slot->group = group;
                slot->source = source;
                slot->target = target;
                slot->charge = footprint::Charge(footprint_);
            }
            lane = slot;
            std::lock_guard guard(lane->mutex);
            id = lane->next_id++;
            lane->queue.push_back(Entry{id, write, Hand::Carried});
            lane->charge.force(write_bytes(write));
            // With no pace, a lane that is behind tries its head again with each write.
            kick = lane->behind && !lane->retry_waiting;
        }
        // The older head goes before the new write. This also revives a paced lane whose wait
        // could not be submitted, since `failed` clears `retry_waiting` then.
        if (kick) retry(lane);
        // Called with no mutex held, because a link that runs the task at once comes back through
        // `passed`, which locks the lane.
        hand_off(lane, id);
    }
}

void Replication::hand_off(const SharedLane& lane, std::uint64_t id) const {
    Passage passage = Passage::Open;
    try {
        passage = link_->carry(lane->source, lane->target,
                               // Weak: the link may hold the task as long as it holds this.
                               [weak = weak_from_this(), lane, id] {
                                   if (const auto self = weak.lock()) self->passed(lane, id);
                               });
    } catch (const std::exception& error) {
        {
            std::lock_guard guard(lane->mutex);
            // Marked before `failed` is called, since the retry reads this mark to choose between
            // a new hand-off and a drain.
            if (auto entry = entry_of(lane->queue, id); entry != lane->queue.end())
                entry->hand = Hand::Unhanded;
        }
        failed(lane, error.what());
        return;
    }
    // With any other answer the entry stays queued until its task runs.
    if (passage != Passage::Dropped) return;
    bool given_up = false;
    {
        std::lock_guard guard(lane->mutex);
        if (auto entry = entry_of(lane->queue, id); entry != lane->queue.end()) {
            // A head that had failed is given up with it: the lane is no longer behind on it.
            if (entry == lane->queue.begin()) given_up = std::exchange(lane->behind, false);
            lane->charge.force(-write_bytes(entry->write));
            lane->queue.erase(entry);
        }
    }
    if (given_up) lane->group->note_behind(lane->target, false);
    // The writes behind it may land now.
    drain(lane);
}

void Replication::passed(const SharedLane& lane, std::uint64_t id) const {
    {
        std::lock_guard guard(lane->mutex);
        auto entry = entry_of(lane->queue, id);
        // Only a Carried entry moves on; one that is gone or marked Unhanded is left as it is.
        if (entry != lane->queue.end() && entry->hand == Hand::Carried) entry->hand = Hand::Passed;
    }
    drain(lane);
}

void Replication::drain(const SharedLane& lane) const {
    {
        std::lock_guard guard(lane->mutex);
        // One drain at a time keeps the landings in order. A caller that leaves here loses
        // nothing: the running drain clears the flag only under the mutex, in the same step in
        // which it finds no head ready, or after a failure that leads to a retry.
        if (lane->draining) return;
        lane->draining = true;
    }
    for (;;) {
        std::optional<ReplicatedWrite> head;
        std::optional<std::uint64_t> unhanded;
        {
            std::lock_guard guard(lane->mutex);
            auto* front = lane->queue.empty() ? nullptr : &lane->queue.front();
            // Only the head may land. With 4 Carried and 5 Passed nothing happens; once the task
            // of 4 has run, one drain lands 4 and then 5.
            if (front && front->hand == Hand::Passed) {
                // Copied rather than popped, so a landing that throws leaves the write at the
                // head.
                head = front->write;
            } else {
                lane->draining = false;
                // A write behind the one that just landed whose own hand-off had failed.
                if (front && front->hand == Hand::Unhanded && !lane->retry_waiting) {
                    // Marked before the mutex is let go, so that another drain does not hand the
                    // same entry over too.
                    front->hand = Hand::Carried;
                    unhanded = front->id;
                }
            }
        }
        if (unhanded) {
            hand_off(lane, *unhanded);
            return;
        }
        if (!head) break;
        try {
            land(*lane, *head);
        } catch (const std::exception& error) {
            {
                std::lock_guard guard(lane->mutex);
                // Cleared before `failed`, or the retry's drain would return at once.
                lane->draining = false;
            }
            failed(lane, error.what());
            return;
        }
        bool caught_up = false;
        {
            std::lock_guard guard(lane->mutex);
            lane->charge.force(-write_bytes(lane->queue.front().write));
            lane->queue.pop_front();
            // The exchange yields true just for the first landing after a failure, so the group is
            // told once that the target has caught up.
            caught_up = std::exchange(lane->behind, false);
        }
        if (caught_up) lane->group->note_behind(lane->target, false);
    }
    forget_if_idle(lane);
}

void Replication::land(const Lane& lane, const ReplicatedWrite& write) const {
    const auto tables = catalog_.lock();
    // A plain return counts as landed: `drain` then takes the write off the queue instead of
    // trying it again.
    if (!tables) return;
    tables->land(lane.target, lane.group, write);
}

void Replication::retry(const SharedLane& lane) const {
    std::optional<std::uint64_t> unhanded;
    {
        std::lock_guard guard(lane->mutex);
        // Cleared first, so that a new failure of this attempt can start another wait.
        lane->retry_waiting = false;
        if (lane->queue.empty()) return;
        auto& head = lane->queue.front();
        if (head.hand == Hand::Unhanded) {
            head.hand = Hand::Carried;
            unhanded = head.id;
        }
    }
    if (unhanded) {
        hand_off(lane, *unhanded);
    } else {
        drain(lane);
    }
}

void Replication::failed(const SharedLane& lane, const char* what) const {
    bool first = false;
    bool wait = false;
    {
        std::lock_guard guard(lane->mutex);
        first = !std::exchange(lane->behind, true);
        // Without a pace the flag stays false, which is what lets the next `send` try the head.
        // With one, a wait already pending is not doubled.
        wait = pace_ && !std::exchange(lane->retry_waiting, true);
    }
    // Logged once per spell behind, not per attempt.
    if (first) {
        spdlog::warn("DynamoDB replication of table {} from {} to {} is behind; its write is tried "
                     "again: {}",
                     lane->group->table(), lane->source.name(), lane->target.name(), what);
        lane->group->note_behind(lane->target, true);
    }
    if (!wait) return;
    try {
        background_->submit([weak = weak_from_this(), lane] {
            const auto self = weak.lock();
            if (self && self->pace_->wait_for(retry_pause)) self->retry(lane);
        });
    } catch (const std::exception& error) {
        spdlog::error("DynamoDB replication could not wait to try again: {}", error.what());
        std::lock_guard guard(lane->mutex);
        // With no wait pending after all, the lane's next write makes the attempt.
        lane->retry_waiting = false;
    }
}

void Replication::forget_if_idle(const SharedLane& lane) const {
    std::lock_guard lanes(lanes_mutex_);
    std::lock_guard guard(lane->mutex);
    if (!lane->queue.empty() || lane->draining || lane->retry_waiting) return;
    const auto found = lanes_.find(LaneKey{lane->group.get(), lane->source, lane->target});
    // The lane under this key may be a newer one, made after this one had left the table, so
    // identity is checked before erasing.
    if (found != lanes_.end() && found->second == lane) lanes_.erase(found);
}

namespace {

// Owns the carrier, the group and the target list, so they outlive the time between the commit and
// the release of the table's lock.
struct Deferred {
    std::shared_ptr<const Replication> replication;
    Region source;
    group::SharedGroup group;
    Targets targets;
    ReplicatedWrite write;
};

std::vector<Deferred>& deferred_here() {
    // One list per thread needs no mutex, and a thread sends just the writes it committed itself.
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
    // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
    deferred.clear();
    for (auto& each : sending) {
        // Caught per write, so one that fails does not keep the later ones from being sent, and
        // nothing escapes this noexcept function.
        try {
            each.replication->send(each.source, each.group, *each.targets, each.write);
        } catch (const std::exception& error) {
            // Only running out of memory gets here: a failed hand-off stays in its lane.
            spdlog::error("DynamoDB replication of a write of table {} from {} dropped: {}",
                          each.group->table(), each.source.name(), error.what());
        }
    }
}

}  // namespace quoravin::services::dynamodb::replicas::replication
