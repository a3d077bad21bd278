// ChangeLog: makes a catalog's changes durable one small sealed record at a time, beside the
// catalog document, which becomes a checkpoint written now and then instead of at every change.
// Owned by the one service whose catalog it logs; safe to share between threads. Its own lock is
// a leaf: `stage` and `cut` may be called under the service's state lock, nothing else may.
//
// The service's side of the contract:
//  - start: load the document, `replay` the log onto it, then `start` the checkpoints;
//  - a change: under its state lock, apply the change (keeping what it replaced) and `stage` one
//    record that writes the new values whole (never an increment), so replaying from any point
//    at or before a checkpoint gives the same state; release the lock, `wait` for the record,
//    reply only then. A service whose protocol tolerates losing a change (a message delivery,
//    which is then made again) may instead wait only for the records its reply shows; what it
//    stages later waits for its own record and so for the earlier one too;
//  - a failed `wait`: every change staged and not yet durable failed with it (`failed` tells
//    which); restore them newest first under the lock before staging anything new;
//  - a checkpoint: the log calls the service's snapshot hook off every lock; the hook takes the
//    state lock, calls `cut`, restores failed changes, copies the state and returns a writer of
//    that copy, which the log runs off the lock once every record the copy holds is durable;
//  - a read: under the lock, restore failed changes and take `last_staged` with what it sees;
//    reply once that record is durable (or, when it failed, read again).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clients/catalog/log_files.hpp"
#include "clients/catalog/log_format.hpp"

namespace quoravin::clients::catalog {

namespace protection {
class SecretProtector;
}

class ChangeLog {
public:
    struct Options {
        // A checkpoint is due once the records since the last one pass the larger of this and
        // the last checkpoint's size, which keeps the cost per change constant.
        std::uint64_t checkpoint_bytes = std::uint64_t{16} << 20;
        // A configuration change is checkpointed this soon, so observers hear of it promptly.
        std::chrono::milliseconds configuration_delay{1000};
        // Back-off between failed checkpoints: doubles from the first to the longest.
        std::chrono::milliseconds retry_first{1000};
        std::chrono::milliseconds retry_longest{60000};
        // Batches being flushed at once: above one, the next batch is written and flushed while
        // earlier flushes still run, and a record counts as durable only once every earlier one
        // is: a change staged during a flush then waits for one flush, not for the rest of that
        // one and then its own.
        std::size_t concurrent_flushes = 4;
    };

    // Writes the copy the hook took; answers the size of the document written. Throws on failure.
    using Writer = std::function<std::uint64_t()>;
    // The service's checkpoint hook (see above).
    using SnapshotHook = std::function<Writer()>;

    enum class Change { ordinary, configuration };

    // Segments "<name>.log.<generation>" in `directory`, sealed under `name_space` when a
    // protector is given. Prepares the directory (mode 0700); reads nothing. Throws AwsError.
    ChangeLog(std::filesystem::path directory, std::string name, std::string name_space,
              std::shared_ptr<const protection::SecretProtector> protector, Options options,
              std::shared_ptr<LogFiles> files = LogFiles::system());
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;
    // Stops the checkpoint thread without a last checkpoint; what was not durable is dropped.
    ~ChangeLog();

    bool encrypted() const { return protector_ != nullptr; }

    // Hands every durable record to `apply`, in log order. Once, before anything else.
    // `checkpointed`: whether the catalog's document ("<name>.json") was loaded; a log that
    // begins after a checkpoint needs it. Throws AwsError, among them "Catalog log is corrupt:
    // <file> at offset <n>" and "Catalog checkpoint missing: <name>.json (<segment> begins at
    // change <n>)".
    void replay(bool checkpointed, const std::function<void(std::string_view record)>& apply);

    // Starts checkpoints in the background. `display_name` begins the log line of a failed
    // checkpoint ("<display_name> checkpoint failed: <error>"); `document_bytes` is the size of
    // the document loaded at start.
    void start(SnapshotHook hook, std::string display_name, std::uint64_t document_bytes);

    // Queues one record and answers its sequence; log order is the order of the calls. Does no
    // I/O. Throws AwsError "Catalog exceeds storage limit" for a record larger than a document.
    // A record computed from a state that still holds the change of record `after` is staged only
    // while that record has not failed: otherwise nothing is staged and the answer is 0, since a
    // failure may land between the service's restore and its stage.
    std::uint64_t stage(std::string record, Change change = Change::ordinary,
                        std::uint64_t after = 0);

    // Returns once the record `sequence` and every earlier one are written and flushed. One waiter
    // at a time writes every record staged so far as one batch; its flush may run beside those
    // of earlier batches (up to `Options::concurrent_flushes`). Throws AwsError "Cannot sync
    // catalog transaction" when the record failed.
    void wait(std::uint64_t sequence);

    // The sequence of the newest record staged. A read under the service's lock takes it with
    // what it saw and waits for it before replying, so that it never shows a change that a failed
    // flush then takes back.
    std::uint64_t last_staged() const;

    // Whether the record failed (false while its outcome is open).
    bool failed(std::uint64_t sequence) const;

    // How many writes have failed so far: a service looks for failed changes only when this
    // moved, instead of asking about each of its open changes on every call.
    std::uint64_t failures() const;

    // From the snapshot hook, under the service's lock, before it restores failed changes and
    // copies its state: the copy holds every record staged so far; later records go to a new
    // segment.
    void cut();

    // Runs one checkpoint now on the calling thread. Throws the hook's, writer's or log's error.
    void checkpoint();

    // Ends the background checkpoints without a last one; a service calls it before it tears down
    // what its snapshot hook uses. Idempotent.
    void halt();

    // Graceful stop: ends the background checkpoints and writes a last one when anything was
    // logged since the last. Throws like `checkpoint`.
    void stop();

private:
    struct Staged {
        std::uint64_t sequence;
        std::uint64_t generation;
        std::string record;
    };
    // The segment being appended to; touched only by the thread that appends.
    struct Current {
        std::uint64_t generation = 0;
        int fd = -1;
        std::uint64_t written = 0;
    };
    // A batch written or being written and not yet settled, in log order.
    struct Flush {
        std::uint64_t ticket;
        std::uint64_t last;            // its newest record
        std::uint64_t generation = 0;  // of the segment it ends in, and that segment's length
        std::uint64_t end = 0;
        bool done = false;
    };
    // What a written batch's flush works on: with flushes running at once, a descriptor of its
    // own (so that each learns of every write-back failure), else the segment's; and where the
    // batch ends.
    struct Written {
        int fd;
        bool own;
        std::uint64_t generation;
        std::uint64_t end;
    };

    // A caller of `wait`, woken on its own and without the log's lock: a waiter whose record
    // settled leaves without taking that lock again, so the many waiters a flush settles never
    // contend with the callers of `stage`.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable wake;
        bool nudged = false;     // under `mutex`: look again (to write the next batch)
        bool released = false;   // under the log's lock: taken off the list, its record settled
        bool delivered = false;  // under `mutex`: the release was told; it may go
    };
    // Under `mutex_`: releases the waiters whose records settled (into `releasing_`) and nudges
    // the one to write next.
    void wake_waiters();
    // Under `lock`: tells the released waiters, with the lock let go meanwhile.
    void deliver_released(std::unique_lock<std::mutex>& lock);
    static void deliver(const std::vector<Waiter*>& released);
    static void nudge(Waiter& waiter);
    // Under `mutex_`: whether a waiter may take the staged records as the next batch now, and
    // whether a failed segment waits to be abandoned by the next waiter.
    bool may_write() const;
    bool repair_due() const;
    // Under `lock`: writes and flushes the staged records; the lock is released meanwhile.
    void write_next(std::unique_lock<std::mutex>& lock);
    // Under `lock`: abandons the segment a failure left, once no batch uses it.
    void repair(std::unique_lock<std::mutex>& lock);
    // The appending thread's side: writes the batch (opening segments as needed); nothing when
    // it could not.
    std::optional<Written> append_batch(const std::vector<Staged>& batch);
    void append(const std::vector<Staged>& batch, std::size_t begin, std::size_t end);
    void open_segment(std::uint64_t generation);
    void abandon_segment(std::uint64_t durable);
    // Under `mutex_`: a batch's flush ended.
    void finish(std::uint64_t ticket, bool flushed, std::uint64_t generation, std::uint64_t end);
    bool failed_locked(std::uint64_t sequence) const;
    // Returns once every record up to `sequence` is durable or failed; false when it failed.
    bool settle_through(std::uint64_t sequence);
    void remove_segments_before(std::uint64_t generation);
    void let_go_of_removed(std::uint64_t generation);
    void run_checkpoints();
    bool checkpoint_due(std::chrono::steady_clock::time_point now) const;

    const std::filesystem::path directory_;
    const std::string name_;
    const std::string namespace_;
    const std::shared_ptr<const protection::SecretProtector> protector_;
    const Options options_;
    const std::shared_ptr<LogFiles> files_;

    mutable std::mutex mutex_;
    std::condition_variable checkpoint_wanted_;
    bool replayed_ = false;
    // Written under `mutex_`; read without it.
    std::atomic<std::uint64_t> last_staged_{0};
    std::uint64_t settled_ = 0;  // every record up to here is durable or failed
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failed_;  // closed ranges, ascending
    // Written under `mutex_`, after `failed_`; read without it: the count of failed writes, and
    // the end of the newest failed range (0 when none), above which no record has failed.
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<std::uint64_t> failed_end_{0};
    std::deque<Staged> staged_;
    bool appending_ = false;      // a waiter writes a batch to the segment
    std::size_t in_flight_ = 0;   // batches being written or flushed
    std::deque<Flush> flushing_;  // by ticket
    std::uint64_t next_ticket_ = 0;
    std::uint64_t open_generation_ = 0;  // the segment appended to; 0 when none is open
    // The last settled batch's segment and its length there: what a failure keeps of it.
    std::uint64_t durable_generation_ = 0;
    std::uint64_t durable_end_ = 0;
    bool damaged_ = false;  // a failure left the open segment to be abandoned
    std::multimap<std::uint64_t, Waiter*> waiters_;  // by the record each waits for
    std::vector<Waiter*> releasing_;  // released and not yet told
    std::uint64_t staging_generation_ = 1;
    std::uint64_t cut_sequence_ = 0;
    bool cut_after_failure_ = false;  // the cut's newest record had already failed
    std::uint64_t cut_generation_ = 0;  // the first generation after the pending cut; 0 when none
    std::uint64_t checkpointed_ = 0;    // the last sequence a written checkpoint holds
    std::uint64_t bytes_since_cut_ = 0;
    std::uint64_t last_checkpoint_bytes_ = 0;
    std::optional<std::chrono::steady_clock::time_point> configuration_due_;
    std::optional<std::chrono::steady_clock::time_point> retry_due_;
    std::chrono::milliseconds retry_delay_{0};
    bool stopping_ = false;
    SnapshotHook hook_;
    std::string display_name_;
    std::thread checkpoints_;

    // Guarded by `appending_`: only the thread that set it touches them (or a checkpoint,
    // under `mutex_` while none is set and no flush is under way).
    Current current_;
    log::Predecessor next_predecessor_;
    // The block being written; its buffer serves the next one unless it grew past
    // `kKeptBlockBytes`, so that a log written in large batches does not fault in fresh pages
    // for every block.
    static constexpr std::size_t kKeptBlockBytes = std::size_t{4} << 20;
    std::string block_;
    std::mutex checkpoint_mutex_;  // one checkpoint at a time
};

}  // namespace quoravin::clients::catalog
