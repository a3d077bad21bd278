// StreamLog: the in-memory change log of one table's stream, in shards: a shard rotates every
// four hours, records and closed shards are trimmed 24 hours after they were made or closed, and
// the log is brought up to date whenever it is touched (nothing runs on a timer). The records of
// a shard are in sequence order, so a read finds its start by binary search and trimming pops a
// prefix: neither grows with the size of the shard. The log holds the sizes of the records it
// retains of the service's footprint, from their append until they are trimmed.
//
// A `LogEntry` is the log behind its mutex ("dynamodb stream log poisoned"), shared by the
// registry, the table's handle and readers; its origin never changes and is read without the
// lock. A StreamLog itself is only read or changed through a LockedLog.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/streams.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::streams::log {

using clock::WallTime;
using models::dynamodb::streams::StartingPosition;

// The service's one sequence counter: every shard's start and every record draw from it.
using Sequence = std::atomic<std::uint64_t>;
using SharedSequence = std::shared_ptr<Sequence>;

// A draw: the counter's value before its increment.
inline std::uint64_t draw(Sequence& sequence) {
    return sequence.fetch_add(1, std::memory_order_relaxed);
}

inline constexpr auto rotation_period = std::chrono::hours(4);
inline constexpr auto retention = std::chrono::hours(24);

// What a stream belongs to; fixed when the log opens.
struct StreamOrigin {
    std::string arn;
    std::string label;
    Region region;
    TableName table;
    // Shared with every record of the stream.
    std::shared_ptr<const KeySchema> key_schema;
    WallTime created{};
    StreamViewType view_type = StreamViewType::KEYS_ONLY;
};

struct Shard {
    std::string id;
    std::optional<std::string> parent;
    WallTime opened{};
    std::uint64_t starting = 0;
    // Meaningful once closed.
    std::uint64_t ending = 0;
    std::optional<WallTime> closed_at;
    // The last record trimming removed.
    std::optional<std::uint64_t> trimmed_through;
    // In sequence order; changed through append and trimming only, which keep `oldest`.
    std::deque<RecordPtr> records;
    // The creation time of the first record, while there is one: trimming compares it without
    // touching the records.
    WallTime oldest{};
    // The sizes of the records held; kept by append and trimming.
    std::uint64_t bytes = 0;

    // "shardId-" + 20-digit milliseconds + "-" + CRC-32 of "{arn}/{milliseconds}" in 8 hex digits.
    static std::string id_of(std::string_view arn, WallTime opened);
    static Shard open(std::string_view arn, WallTime opened, std::optional<std::string> parent,
                      std::uint64_t starting);

    bool is_open() const { return !closed_at; }
    // The position before the oldest record still held.
    std::uint64_t horizon() const { return trimmed_through.value_or(starting); }
    // Ends the shard at `at`: its ending is its last record, else what was trimmed, else its start.
    void close(WallTime at);
    void append(RecordPtr record);
    // Removes the leading records made at or before `cutoff`.
    void trim(WallTime cutoff);
    ShardDescription described() const;
};

// The outcome of a read: the records after the position, the position after them, and whether
// the shard may still yield records.
struct ShardRead {
    bool more = false;
    std::uint64_t position = 0;
    std::vector<RecordPtr> records;
};

class StreamLog {
  public:
    // Opens the first shard at `origin.created` starting at `first`; ENABLING. The records' bytes
    // are held of `footprint`; without one they are only counted.
    StreamLog(StreamOrigin origin, std::uint64_t first,
              std::shared_ptr<footprint::Footprint> footprint = nullptr);

    const StreamOrigin origin;
    // In opening order; only the last may be open.
    std::deque<Shard> shards;
    std::optional<WallTime> disabled_at;
    StreamStatus status = StreamStatus::ENABLING;
    // The bytes of the records retained, held of the footprint: appends hand theirs over,
    // `advance` gives back what it trimmed.
    footprint::Charge charge;

    // The sizes of all the records the shards hold.
    std::uint64_t bytes() const;
    // Rotates the open shard for every four hours passed since it opened (each new shard draws
    // its start), then trims what is older than 24 hours and holds only the rest's bytes.
    void advance(WallTime now, Sequence& sequence);
    // The shard of that id, or "Shard does not exist".
    const Shard& shard(std::string_view id) const;
    // The position after which reading starts. Throws "Shard does not exist", "Invalid
    // SequenceNumber … for shard …" or "TrimmedDataAccessException".
    std::uint64_t position(std::string_view shard_id, const StartingPosition& start) const;
    // At most `limit` records after `position`, stopping once the records taken reach `budget`
    // bytes (the one that crosses it is kept). Throws "Shard does not exist" or, for a position
    // before trimmed data, "TrimmedDataAccessException".
    ShardRead read(std::string_view shard_id, std::size_t limit, std::uint64_t position,
                   std::optional<std::uint64_t> budget) const;
};

// Records trimmed away are let go of once the locks are released, on the thread that trimmed
// them: their images are often the last copies of items a day old, and freeing them touches long
// cold memory that no writer of the table should wait for. `expire` keeps a record for this
// thread; `release_expired` lets go of what this thread kept (a table's exclusive handle calls it
// once it has unlocked, `Streams::find` once it has let go of the log).
void expire(RecordPtr record);
void release_expired();

// A log and its mutex.
struct LogEntry {
    explicit LogEntry(StreamLog log) : log(std::move(log)) {}
    std::mutex mutex;
    StreamLog log;
    const StreamOrigin& origin() const { return log.origin; }
};

using SharedLog = std::shared_ptr<LogEntry>;

// The log under its lock, held while this lives.
class LockedLog {
  public:
    explicit LockedLog(LogEntry& entry) : lock_(entry.mutex), log_(&entry.log) {}
    StreamLog* operator->() const { return log_; }
    StreamLog& operator*() const { return *log_; }

  private:
    std::unique_lock<std::mutex> lock_;
    StreamLog* log_;
};

inline LockedLog lock(const SharedLog& log) { return LockedLog(*log); }

}  // namespace quoravin::services::dynamodb::streams::log
