// Footprint: the bytes that all the tables of one DynamoDB service hold in memory (their items
// as the item size rules count them, their secondary-index, vector-index and time-to-live entries,
// the stream records they retain, the item versions their point-in-time journals keep, their
// on-demand backups' items, the records queued for their Kinesis destinations and the writes
// waiting in replica lanes), against the service's bound. The service owns it; each table, stream
// log, journal, destination, replica lane and the backup vault holds a share through a Charge.
// One atomic counter, no lock: safe to share between threads, and writes to different tables meet
// only there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace quoravin::services::dynamodb::footprint {

class Footprint {
  public:
    explicit Footprint(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}
    Footprint(const Footprint&) = delete;
    Footprint& operator=(const Footprint&) = delete;

    // Adds `growth` bytes (a negative growth gives bytes back). A growth that would take the
    // total past the bound is refused: false, and nothing is added. Giving back never fails.
    bool take(std::int64_t growth);
    // As take, past the bound too: for bytes the caller had held a moment before (a write taken
    // back) and for work that cannot be refused.
    void force(std::int64_t growth);

    std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    std::uint64_t max_bytes() const { return max_bytes_; }

  private:
    const std::uint64_t max_bytes_;
    std::atomic<std::uint64_t> used_{0};
};

// The bytes one owner (a table, a stream log) holds of a footprint; it gives them all back when
// it ends. Without a footprint it counts only its own bytes and refuses nothing. Move-only;
// guarded by the lock of its owner.
class Charge {
  public:
    Charge() = default;
    explicit Charge(std::shared_ptr<Footprint> footprint) : footprint_(std::move(footprint)) {}
    Charge(Charge&& other) noexcept;
    Charge& operator=(Charge&& other) noexcept;
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;
    ~Charge();

    // As Footprint::take and force, for this table's share.
    bool take(std::int64_t growth);
    void force(std::int64_t growth);
    // Makes the share exactly `bytes`, past the bound if need be.
    void hold(std::uint64_t bytes) {
        if (bytes != held_) force(static_cast<std::int64_t>(bytes - held_));
    }
    // A new, empty share of the same footprint.
    Charge sibling() const { return Charge(footprint_); }
    // Moves `bytes` of this share to `to` (both owners' locks held); the footprint's total stays
    // as it is when both hold shares of the same one.
    void hand_over(Charge& to, std::uint64_t bytes);
    std::uint64_t held() const { return held_; }
    // The footprint's bound; none without a footprint.
    std::uint64_t max_bytes() const { return footprint_ ? footprint_->max_bytes() : UINT64_MAX; }

  private:
    void release() noexcept;

    std::shared_ptr<Footprint> footprint_;
    std::uint64_t held_ = 0;
};

}  // namespace quoravin::services::dynamodb::footprint
