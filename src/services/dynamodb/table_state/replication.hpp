// Replication: the service-wide carrier of global tables' item changes. The writes of one member
// to one target wait in order in a lane of their own, and each is handed to the region link as a
// task of its own, so an operator's partition holds or drops it there; the writer never waits
// for a target. A write lands once its task has run and every write before it in the lane has
// landed (or been dropped by a partition). A write whose hand-off or landing fails stays at the
// head of its lane and is tried again, after a pause on the pace (or, with no pace, with the
// lane's next write), until it lands or the target leaves the group; meanwhile the target's
// member description says it is behind. The writes a lane holds count against the service's
// footprint (their items' bytes, whole), so a target that stays out of reach ends in the
// source's writes being refused at the bound rather than in a queue without end. Built once by
// the service; safe to share between
// threads: the lane table's mutex is taken before a lane's, and neither is held while a table's
// lock is taken or work is handed over. The writes a thread commits wait in a list of that thread
// until it releases the table's lock.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/table_state/group.hpp"
#include "services/dynamodb/table_state/landing.hpp"
#include "services/dynamodb/table_state/replicated_write.hpp"
#include "services/loops/pace.hpp"
#include "services/partitions/link.hpp"

namespace quoravin::services::dynamodb::replicas::replication {

class Replication : public std::enable_shared_from_this<Replication> {
  public:
    // The pause before a failed write is tried again.
    static constexpr std::chrono::seconds retry_pause{1};

    // `background` runs the retries' pauses on `pace`; without a pace a failed write is tried
    // again when its lane gets its next write. The lanes hold their writes' bytes of
    // `footprint` (counted but not bounded without one).
    Replication(std::weak_ptr<const Landing> catalog,
                std::shared_ptr<partitions::link::RegionLink> link,
                std::shared_ptr<const clock::Clock> clock,
                std::shared_ptr<background::Background> background = nullptr,
                loops::PaceHandle pace = nullptr,
                std::shared_ptr<footprint::Footprint> footprint = nullptr);
    Replication(const Replication&) = delete;
    Replication& operator=(const Replication&) = delete;

    clock::WallTime now() const { return clock_->now(); }

    // Queues the write in the lane of (group, source, target) for each target and hands it to
    // the link. Landing applies it to the table of the group's name in the target region if
    // that table is still linked to `group`, and drops it otherwise (also when the catalog is
    // gone).
    void send(const Region& source, const group::SharedGroup& group,
              const std::vector<Region>& targets, const ReplicatedWrite& write) const;

  private:
    // How far a queued write got: its task handed over and not run yet, run (it may land), or
    // its hand-off failed (it is handed over again).
    enum class Hand { Carried, Passed, Unhanded };
    struct Entry {
        std::uint64_t id = 0;
        ReplicatedWrite write;
        Hand hand = Hand::Carried;
    };
    struct Lane {
        group::SharedGroup group;
        Region source;
        Region target;
        // The rest is guarded by `mutex`.
        std::mutex mutex;
        // The writes not landed yet, oldest first (so in ascending id order).
        std::deque<Entry> queue;
        // The bytes of the writes in `queue`, taken past the bound: the source committed them.
        footprint::Charge charge;
        std::uint64_t next_id = 0;
        // A drain is landing writes.
        bool draining = false;
        // The head failed and has not landed since.
        bool behind = false;
        bool retry_waiting = false;
    };
    using SharedLane = std::shared_ptr<Lane>;
    using LaneKey = std::tuple<const group::ReplicaGroup*, Region, Region>;

    // Hands the write of that entry to the link; a partition that drops it takes it out.
    void hand_off(const SharedLane& lane, std::uint64_t id) const;
    // The carried task of that entry has run: it may land.
    void passed(const SharedLane& lane, std::uint64_t id) const;
    // Lands the writes at the head whose tasks have run, in order, until one has not.
    void drain(const SharedLane& lane) const;
    // Applies the write to the target's table of the group's name if that table is still
    // linked to the group; nothing otherwise (also when the catalog is gone).
    void land(const Lane& lane, const ReplicatedWrite& write) const;
    // The head goes again: handed over anew when its hand-off failed, else landed.
    void retry(const SharedLane& lane) const;
    // The head failed: the lane is behind and a retry waits for the pause.
    void failed(const SharedLane& lane, const char* what) const;
    // Takes the lane out of the table once it holds nothing.
    void forget_if_idle(const SharedLane& lane) const;

    std::weak_ptr<const Landing> catalog_;
    std::shared_ptr<partitions::link::RegionLink> link_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<background::Background> background_;
    loops::PaceHandle pace_;
    std::shared_ptr<footprint::Footprint> footprint_;
    // The lanes with queued writes; an idle lane leaves.
    mutable std::mutex lanes_mutex_;
    mutable std::map<LaneKey, SharedLane> lanes_;
};

// The targets of a member's writes, shared by the writes that go to them.
using Targets = std::shared_ptr<const std::vector<Region>>;

// Keeps a committed write for `send_deferred` on this thread, so that its tasks are handed out
// after the table's lock is released rather than under it.
void defer(std::shared_ptr<const Replication> replication, const Region& source,
           group::SharedGroup group, Targets targets, ReplicatedWrite write);
// Sends every write this thread deferred, in order. Called by the table lock's holder once it
// has let the lock go.
void send_deferred() noexcept;

}  // namespace quoravin::services::dynamodb::replicas::replication
