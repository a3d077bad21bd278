// The audit journal: the durable outbox of the observability hub. Records live in memory in
// sequence order and on disk as checksummed frames in segment files, each frame on stable storage
// before the call that wrote it returns. One journal per process owns its directory (an exclusive
// lock on "owner.lock"); shared between threads behind std::shared_ptr, every operation
// serialised by one state mutex. Concurrent appends share one flush (group commit).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/observability/journal/record.hpp"

namespace quoravin::services::observability::journal {

// A segment receives frames until a write finds it at this size or more.
inline constexpr std::uint64_t kSegmentRollBytes = 4'194'304;

class Journal {
public:
    // Creates or recovers the journal in `directory`. Throws AwsError; what was repaired or
    // quarantined on disk before a failure stays so.
    static std::shared_ptr<Journal> open(const std::filesystem::path& directory,
                                         std::string account, std::uint64_t limit);
    // A journal that keeps the same records and limits but touches no file.
    static std::shared_ptr<Journal> memory(std::string account, std::uint64_t limit);

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // Admits a record and assigns its sequence; idempotent for an id already stored (unless the
    // stored record is an intent, which the new record replaces). Returns once the record is on
    // stable storage. Throws AwsError: "AuditCapacityExceeded" (503) or InternalFailure.
    void append(Record record);
    // Records the new state of one sink's delivery of the record with `id`.
    void receipt(const std::string& id, DeliveryReceipt receipt);
    // Drops delivered records older than `cutoff` and rewrites the journal when that reclaims
    // space.
    void compact(std::int64_t cutoff_ms);
    // The operator counters, members in name order.
    nlohmann::json status(std::int64_t now_ms) const;
    // Every retained record, ascending sequence; later changes do not affect the copy.
    std::vector<RecordPtr> records() const;
    // Puts every dead-lettered delivery of the record back in line. Throws "ResourceNotFound"
    // (404) "Unknown audit event" for an id that no retained record has.
    void redrive(const std::string& id);

    bool in_memory() const { return !directory_; }
    const std::string& account() const { return account_; }
    std::uint64_t limit() const { return limit_; }

private:
    struct State;
    struct Pending;
    class Batch;

    Journal(std::optional<std::filesystem::path> directory, std::string account,
            std::uint64_t limit);

    void recover(std::uint64_t active_segment);
    void commit(std::vector<Pending*>& batch);
    // Writes one frame on behalf of an operation that holds the state lock.
    void write(State& state, const std::string& body, bool fresh);
    void admit(State& state, std::size_t body_size, std::uint64_t already_staged, bool fresh);
    void roll(State& state);
    std::filesystem::path segment_path(std::uint64_t segment) const;

    const std::optional<std::filesystem::path> directory_;
    const std::string account_;
    const std::uint64_t limit_;
    int owner_fd_ = -1;

    mutable std::mutex state_mutex_;
    std::unique_ptr<State> state_;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::vector<Pending*> queue_;
    bool committing_ = false;
};

}  // namespace quoravin::services::observability::journal
