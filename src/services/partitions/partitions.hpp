// Partitions: the registry of simulated partitions between the configured regions, and the
// RegionLink that services cross regions through. A partition holds (queues) or drops the work
// carried across it and makes the client admission refuse requests between its two regions;
// healing it releases the queued work, which then runs in the order it was held. Partitions live
// in memory only: held work still queued when the registry goes is discarded unrun.
// Built once by the foundation and shared (it must be owned by a std::shared_ptr); one mutex
// guards every partition, so it is safe to use from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "models/partition.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/partitions/link.hpp"

namespace quoravin::services::partitions {

using link::Passage;
using models::partition::Healed;
using models::partition::Partition;
using models::partition::PartitionMode;
using models::partition::RegionPair;

// One partition made or found by create or isolate.
struct Created {
    bool existed = false;  // already in place with the requested mode
    Partition partition;   // its state now
};

class Partitions final : public link::RegionLink, public std::enable_shared_from_this<Partitions> {
  public:
    // How many pieces of work one hold-mode partition queues at most; carrying more is refused.
    static constexpr std::size_t default_held_limit = 10'000;

    Partitions(RegionCatalog regions, clock::ClockHandle clock,
               std::shared_ptr<background::Background> background,
               std::size_t held_limit = default_held_limit);
    Partitions(const Partitions&) = delete;
    Partitions& operator=(const Partitions&) = delete;

    // Open when the names are equal or no partition separates them, else the partition's mode.
    Passage admits(const Region& source, const Region& target) const override;
    // Open: started in the background (it is checked once more when it starts, so a partition
    // made in the meantime still holds or drops it). Held: queued. Dropped: discarded and
    // counted. Throws "PartitionBacklogFull" (503) when a hold-mode partition already queues
    // its limit; the work is then not taken.
    Passage carry(const Region& source, const Region& target, background::Work work) override;
    void drop_noted(const Region& source, const Region& target) override;
    // Counts one client request refused because of the pair's partition; nothing without one.
    void note_blocked(const RegionPair& pair);

    // Every partition, ordered by pair.
    std::vector<Partition> list() const;
    // Resolves both names ("InvalidRegion"), builds the pair ("SameRegion"); a partition of the
    // other mode is "PartitionModeConflict" (409), one of the same mode is returned as found.
    Created create(std::string_view a, std::string_view b, PartitionMode mode);
    // Partitions the region from every other configured region, in configuration order; the
    // whole call is refused with "PartitionModeConflict" when any of the pairs has the other mode.
    std::vector<Created> isolate(std::string_view region, PartitionMode mode);
    // Removes the pair's partition and releases its queued work ("PartitionNotFound", 404).
    Healed heal(const RegionPair& pair);
    // Heals every partition of the region ("InvalidRegion"; "PartitionNotFound" when none).
    Healed heal_region(std::string_view region);

  private:
    struct Entry {
        PartitionMode mode;
        clock::WallTime created_at;
        std::deque<background::Work> held;
        std::uint64_t dropped = 0;
        std::uint64_t blocked_requests = 0;
    };

    // Queues the work under a hold-mode partition (Held) or counts it under a drop-mode one
    // (Dropped: the caller discards it); on Open the caller runs it. `bounded` applies the queue
    // limit (to new work only).
    Passage enqueue(const Region& from, const Region& to, background::Work& work, bool bounded);
    // The work wrapped so that it consults the registry again when it runs.
    background::Work gated(const Region& from, const Region& to, background::Work work);
    Created insert(const RegionPair& pair, PartitionMode mode);
    static Partition snapshot(const RegionPair& pair, const Entry& entry);
    // Runs the removed entry's queue, in order, one item after another; returns its counts.
    Healed release(const RegionPair& pair, Entry entry);

    const RegionCatalog regions_;
    const clock::ClockHandle clock_;
    const std::shared_ptr<background::Background> background_;
    const std::size_t held_limit_;
    mutable std::mutex mutex_;
    std::map<RegionPair, Entry> entries_;
};

}  // namespace quoravin::services::partitions
