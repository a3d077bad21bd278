// The audit journal: the durable outbox of the observability hub. Records are checksummed frames
// in segment files; in memory the journal keeps each record's members and where its payload text
// lies (a memory journal keeps the text). An append returns once its frame is written to the
// active segment (it survives the process, not yet a power cut); a flusher thread makes written
// frames durable in groups, at most 100 ms later, and an intent returns only once durable. One
// journal per process owns its directory (an exclusive lock on "owner.lock"); shared between
// threads behind std::shared_ptr, every operation safe to call concurrently. A journal opened
// with `open_unloaded` takes appends at once and loads its records on a thread of its own; its
// readers wait for that load (see there).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/engine/load_gate.hpp"
#include "services/observability/journal/reads.hpp"
#include "services/observability/journal/record.hpp"
#include "services/observability/journal/stored.hpp"

namespace quoravin::services::observability::journal {

// A segment receives frames until a write finds it at this size or more and the next segment is
// ready; past twice this size the write makes the next segment itself.
inline constexpr std::uint64_t kSegmentRollBytes = 4'194'304;
// At most this many segments that a roll left with frames not yet durable wait for the flusher;
// a roll past them waits for it.
inline constexpr std::size_t kRetiringBound = 4;
// Written frames are flushed at most this long after they were written.
inline constexpr std::chrono::milliseconds kFlushDelay{100};
// At most this many appends and receipts wait for the writer; further callers wait for room.
inline constexpr std::size_t kQueueBound = 1024;
// The post whose frame takes the active segment past this far short of the roll size rolls it
// once its frame is written, while the posts after it still go into the segment: a roll closes
// the posts' way while it runs, and one made when a post finds the segment full keeps them
// queued for as long as the state lock takes to come free as well.
inline constexpr std::uint64_t kRollAhead = 524'288;
// How long a post that finds the posts' way closed by a commit waits for it to open again
// before it queues behind the writer.
inline constexpr std::chrono::microseconds kReopenWait{2'000};
// Posts are paced while delivery takes records out but the journal fills faster than it does:
// once what posts may still take before a refusal falls under a quarter of the byte limit,
// each post first sleeps in proportion to how far under (up to kPaceMost at none left), so the
// callers slow to delivery's rate instead of having their records refused at the limit. Only
// while receipts came in within kPaceAfterReceipt (delivery's passes pause for a good part of
// that between them): with delivery stopped nothing would make room. Only the audit records of
// calls are paced: the others (resource events, guest lines) come of changes and of the
// server's own work, and a call that changed state, whose record has its room reserved, waits
// for no pacing (nor does a delivery pass announcing catalog changes).
inline constexpr std::chrono::microseconds kPaceMost{2'000};
inline constexpr std::chrono::milliseconds kPaceAfterReceipt{1'000};
// The sleep of a post when posts may still take `room` bytes of a journal limited to `limit`,
// the last receipt taken in `since_receipt` ago.
std::chrono::nanoseconds pace_delay(std::uint64_t room, std::uint64_t limit,
                                    std::chrono::nanoseconds since_receipt);

struct UnreadSegment;
class Journal;
// The journal's state and the calls on their way to it, shared by its sources (state.hpp).
struct State;
struct Pending;
struct Staged;
struct Direct;

// The room a journal holds for the record of one change from before the change runs
// (Journal::admit_change) until that record's append takes it; let go of when dropped first
// (the call failed, or changed nothing). Move-only; the journal outlives it.
class ChangeRoom {
  public:
    ChangeRoom() = default;
    ChangeRoom(ChangeRoom&& other) noexcept
        : journal_(std::exchange(other.journal_, nullptr)), cost_(std::exchange(other.cost_, 0)) {}
    ChangeRoom& operator=(ChangeRoom&& other) noexcept;
    ChangeRoom(const ChangeRoom&) = delete;
    ChangeRoom& operator=(const ChangeRoom&) = delete;
    ~ChangeRoom() { release(); }

    // The bytes held (0: none).
    std::uint64_t cost() const { return cost_; }
    void release();

  private:
    friend class Journal;
    ChangeRoom(Journal* journal, std::uint64_t cost) : journal_(journal), cost_(cost) {}

    Journal* journal_ = nullptr;
    std::uint64_t cost_ = 0;
};

class Journal {
  public:
    // Creates or recovers the journal in `directory`, writing through `files`. A torn tail (an
    // unfinished frame with no sound frame after it) is cut; any other damage quarantines the
    // segment. Throws AwsError; what was repaired or quarantined before a failure stays so.
    static std::shared_ptr<Journal> open(const std::filesystem::path& directory,
                                         std::string account, std::uint64_t limit,
                                         std::shared_ptr<FileLayer> files = FileLayer::system());
    // The same opening without reading the records: it checks the files, cuts the last segment's
    // torn tail and reads the last segment for the next sequence, so its cost is bounded by the
    // last segment, not by what is stored. Appends go on at once; the records load once
    // `start_loading` runs. Until then readers (`reads()`, but for `due`; `status`,
    // `redrive`) wait for the load (engine::LoadGate: at most its bound, then
    // "ServiceUnavailable", 503; after a failed load its error), `due` finds nothing yet,
    // compaction and disk reclaim hold back, and nothing is evicted (eviction must see every
    // record): appends are taken up to the bound on disk, twice the byte limit, and the load's
    // end evicts down to the limit. Damage that only the records show (a
    // segment's body, a torn segment before the last) fails the load as `open` would fail.
    static std::shared_ptr<Journal> open_unloaded(
        const std::filesystem::path& directory, std::string account, std::uint64_t limit,
        std::shared_ptr<FileLayer> files = FileLayer::system());
    // Loads the records of an `open_unloaded` journal on a thread of its own after `pause`,
    // logging "Audit journal state loaded in N ms"; `finished` hears how it ended (null, or the
    // error). Once per journal.
    void start_loading(std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause);
    // A journal that keeps the same records and limits but touches no file.
    static std::shared_ptr<Journal> memory(std::string account, std::uint64_t limit);

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Flushes what is written and stops the flusher.
    ~Journal();

    // Admits a record and assigns its sequence; idempotent for an id already stored (unless the
    // stored record is an intent, which the new record replaces). At the byte limit the oldest
    // records that no sink still has to receive are evicted to make room. Returns once the frame
    // is written; an intent returns once it is on stable storage. Throws AwsError:
    // "AuditCapacityExceeded" (503) or InternalFailure. A later failed flush of a returned
    // append is logged, counted in "diskFailures" and takes the record back out of the journal.
    // An intent or the record of a call that changed state that only the bound on disk refuses
    // waits for the space of evicted frames to be given back (reclaim_for) and is admitted then.
    void append(Record record);
    // The same, for a caller that already holds the payload's compact text (`payload_text` of
    // the record's payload, byte for byte): the payload is not serialised again.
    void append(Record record, std::string text);
    // The same with the payload's event time known (milliseconds, see event_time_ms): the
    // record's payload member is not read.
    void append(Record record, std::string text, std::optional<std::int64_t> event_time);
    // The same for the record of a change whose room `room` holds (admit_change): the record
    // takes that room, so it is refused only past what its change reserved, by what the bound
    // on disk still refuses once evicted frames are given back, or when its frame fails.
    void append(Record record, std::string text, std::optional<std::int64_t> event_time,
                ChangeRoom room);
    // The same without a refusal to handle, for a record no caller needs the outcome of (not an
    // intent): while no intent is retained and the record surely fits, the caller writes its
    // frame itself at a place it reserves at the end of the active segment and returns (the
    // state takes it in later, before any reader looks); otherwise it writes it itself when nobody
    // writes, else queues it and returns once the writer has written it (with the others
    // queued), as an append would. Either way a process killed after the caller's reply still
    // has it. A refusal is never thrown: it is logged as a
    // warning `refused` ("<refused> code=..."), at most once a second for each text, a line
    // giving the refusals since the one before as "repeated=N".
    // Every reader of the journal sees the records posted before it started. The record of a
    // call that changed state is appended instead, as `append` admits it. A post of an audit
    // record may first sleep while delivery lags (pace_delay).
    void post(Record record, std::string text, std::optional<std::int64_t> event_time,
              const char* refused = "Audit record admission failed");
    // Before a call that may change state runs: reserves the room of the record of its change,
    // of at most `cost` bytes, or throws "AuditCapacityExceeded" (503) when that record could not
    // be kept (by evicting history as its append will; nothing is evicted here). The room held
    // counts as taken for every other record until the returned ChangeRoom is handed to that
    // append or dropped. When only the bound on disk stands in the way, the space of evicted
    // frames is given back first. So a call whose record could not be kept is refused instead of
    // running unaudited. Its cost is the same whatever the journal holds, and while the room
    // last counted covers it, it waits for no lock the writer holds (see ChangeCredit).
    ChangeRoom admit_change(std::uint64_t cost);
    // Records the new state of one sink's delivery of the record with `id`: written by the
    // caller as a post is while posts may be, else batched with appends.
    void receipt(const std::string& id, DeliveryReceipt receipt);
    // The same for many records (one frame each) in one write or one hand-off to the writer;
    // the error of each, in order (none: recorded).
    std::vector<std::optional<AwsError>> receipts(
        std::vector<std::pair<std::string, DeliveryReceipt>> receipts);
    // Logs a refusal as post() logs those of posted records: "<refused> code=<code>", at most
    // once a second for each text, the next line counting those left unlogged ("repeated=N").
    void log_refusal(const char* refused, std::string_view code);
    // Drops delivered records older than `cutoff` and rewrites the journal when that reclaims
    // space. The rewrite works from a snapshot; appends and receipts go on meanwhile, and wait
    // for the journal's lock at most one chunk of records long while the rewrite takes the
    // snapshot or points the records at their new frames.
    void compact(std::int64_t cutoff_ms);
    // Waits until every frame written or posted so far is on stable storage; throws AwsError
    // "Audit journal storage failure" when that flush failed.
    void flush();
    // Waits until the disk space reclaim that writes asked for (past the byte limit) has run.
    void await_reclaim() const;
    // Waits until the next segment is made ready for the roll that takes it (or the journal
    // stops).
    void await_spare() const;
    // Calls `ring` whenever records may have come due for delivery: after each flush that made
    // written frames durable (a memory journal: after each write of records). From the
    // journal's own threads or its writers', with none of the journal's locks held; replaces
    // the one set before.
    void on_due(std::function<void()> ring);
    // The operator counters, members in name order.
    nlohmann::json status(std::int64_t now_ms) const;
    // The readers of the retained records.
    const JournalReads& reads() const { return reads_; }
    // Puts every dead-lettered delivery of the record back in line. Throws "ResourceNotFound"
    // (404) "Unknown audit event" for an id that no retained record has.
    void redrive(const std::string& id);

    bool in_memory() const { return !directory_; }
    const std::string& account() const { return account_; }
    std::uint64_t limit() const { return limit_; }

  private:
    friend class ChangeRoom;

    Journal(std::optional<std::filesystem::path> directory, std::string account,
            std::uint64_t limit, std::shared_ptr<FileLayer> files);

    static std::shared_ptr<Journal> opening(const std::filesystem::path& directory,
                                            std::string account, std::uint64_t limit,
                                            std::shared_ptr<FileLayer> files);
    void start_threads();
    void open_segments(std::uint64_t active_segment);
    void replay();
    void replay_segments(const std::vector<UnreadSegment>& unread, std::uint64_t next);
    void end_load(bool loaded);
    static void prepare_append(Pending& pending, Record record, std::string text,
                               std::optional<std::int64_t> event_time);
    static void prepare_receipt(Pending& pending, std::string id, DeliveryReceipt receipt);
    void submit(Pending& pending);
    // Commits the calls itself when nothing is queued and nobody writes, else queues them all
    // for the writer and waits for its batch; each call's outcome is in its Pending.
    void hand_over(std::span<Pending* const> pendings);
    // After a caller queued its calls, under `queue_lock` (which it releases): wakes the writer
    // when it is idle and waits for the batch that will take them.
    void await_queued_batch(std::unique_lock<std::mutex>& queue_lock);
    void await_batch(std::uint64_t batch) const;
    // Waits until every call queued so far is committed (readers, before they look).
    void await_queued() const;
    void run_writer();
    // Posts written by their callers: see direct.cpp. `post_direct` writes a prepared post's
    // frame itself and returns true, or leaves it untouched and returns false (the queued path
    // then takes it).
    bool post_direct(Pending& pending);
    // The same for the receipts of one call, written in one piece; on true each Pending holds
    // its outcome.
    bool receipts_direct(std::span<Pending> pendings);
    // Reserves the place of frames written by their caller, of `cost` bytes and, when
    // `numbered`, the next sequence with the bytes of its digits: the reservation, or nothing
    // (the queued path then).
    struct DirectPlace {
        std::uint64_t reservation = 0;
        std::uint64_t offset = 0;
        std::uint64_t cost = 0;
        std::uint64_t sequence = 0;
        SegmentPtr segment;
        bool rolls = false;  // its caller rolls the segment after (kRollAhead)
    };
    std::optional<DirectPlace> reserve_direct(std::uint64_t cost, bool numbered);
    // After a caller's frames are in the file: has them absorbed soon, and rolls the segment
    // when its reservation says so.
    void finish_direct(const DirectPlace& place);
    // Rolls the active segment ahead of the roll size (kRollAhead) while posts go on into it;
    // does nothing when the spare is not ready or the posts' way is closed.
    void roll_ahead();
    // Sleeps as pace_delay says, before a post.
    void pace_post() const;
    // After a post found the posts' way closed: waits while a commit has it closed (at most
    // kReopenWait); whether one did.
    bool await_reopened() const;
    // Waits for the posts under way and absorbs what they wrote (readers, before they look).
    void take_direct() const;
    // Marks `reservation` copied and moves the mark over every copied reservation it reaches;
    // returns the mark its own moves left (at least `reservation` + 1). Its caller answers for
    // the file taking every reservation below that (file_direct).
    std::uint64_t mark_direct_written(std::uint64_t reservation);
    // Returns once the reservations below `marked` (mark_direct_written's, so `place`'s and those
    // its mark passed) are in the file: writes them itself when no caller is writing, else
    // waits for the one that is, or writes its own `frame` meanwhile (when given) while few
    // others do.
    void file_direct(const DirectPlace& place, std::uint64_t marked, std::string_view frame);
    bool file_written();
    bool write_ring(int fd, std::uint64_t begin, std::uint64_t end);
    // Copies `bytes` to the segment's offset `offset` in the ring.
    void stage_direct(std::uint64_t offset, std::string_view bytes);
    bool direct_failed(std::uint64_t offset, std::uint64_t cost);
    // Under the state lock: takes the posts written so far (at most `at_most` of them) into the
    // state, and publishes the room posts have left (Direct::room_seen); `close_direct` first
    // stops new ones and waits for those under way, so that the state's end of the active
    // segment and next sequence are the file's again; `open_direct` lets posts in again.
    void absorb_direct(std::uint64_t at_most = UINT64_MAX);
    // The same a chunk at a time, the state lock given up between chunks, until everything
    // filed when it began is absorbed.
    void absorb_direct_in_chunks(std::unique_lock<std::mutex>& lock);
    void close_direct();
    // Stops new reservations and waits for the frames under way; the reservations made.
    std::uint64_t shut_direct();
    void open_direct();
    void drop_direct_after(std::uint64_t reservation);
    void commit(std::span<Pending* const> first, std::span<Pending* const> then = {});
    void stage(State& state, Pending& pending, Staged& staged);
    void write_staged(std::unique_lock<std::mutex>& lock, Staged& staged);
    // Evicts history for a frame of `cost` bytes (`change`: the audit record of a call that
    // changed state); whether the frame then fits, and else what refuses it (counted as a
    // rejected admission): the byte limit, or the bound on disk alone.
    // `own`: the room the frame's change reserved (admit_change), which it takes; every other
    // reservation counts as taken. A frame that takes a reservation has the budget of a frame
    // that replaces something.
    enum class Room { fits, full, disk_full };
    Room make_room(State& state, std::uint64_t staged_bytes, std::uint64_t cost, bool fresh,
                   bool change, std::uint64_t own = 0);
    // What posts may still take without a refusal (make_room's limit and bound on disk, history
    // counted as evictable).
    std::uint64_t direct_room(const State& state) const;
    // What make_room would answer for a new change record of `cost` beside the rooms reserved,
    // evicting nothing; from the state's counters alone.
    Room room_for_change(const State& state, std::uint64_t cost) const;
    // The room a new change record may take under the byte limit and under the bound on disk.
    struct ChangeSpace {
        std::uint64_t by_limit = 0;
        std::uint64_t on_disk = 0;
    };
    ChangeSpace change_space(const State& state) const;
    // Under the change credit's lock: takes `cost` off what posts may take.
    void take_posts_room(std::uint64_t cost);
    // Under the state lock: sets the change credit to what room_for_change would grant now.
    void publish_change_credit(const State& state);
    // Takes `cost` off the change credit (a frame about to take room changes count on).
    void debit_change_credit(std::uint64_t cost);
    // Keeps the change credit shut while it lives (a redrive, the locked parts of a rewrite),
    // so that changes are admitted under the state lock meanwhile; the next publication after
    // opens it again.
    class CreditShut {
      public:
        explicit CreditShut(Journal& journal);
        ~CreditShut();
        CreditShut(const CreditShut&) = delete;
        CreditShut& operator=(const CreditShut&) = delete;

      private:
        Journal& journal_;
    };
    // Holds `bytes` off the change credit while it lives (the frames a move of changes writes),
    // so that the quick way goes on granting only what room_for_change will grant once they are
    // written; every publication meanwhile leaves them out too.
    class CreditHold {
      public:
        CreditHold(Journal& journal, std::uint64_t bytes);
        ~CreditHold();
        CreditHold(const CreditHold&) = delete;
        CreditHold& operator=(const CreditHold&) = delete;

      private:
        Journal& journal_;
        std::uint64_t bytes_;
    };
    // Lets go of a reservation that no append took (ChangeRoom).
    void release_change(std::uint64_t cost);
    // The disk bound refused a frame of `cost` that the byte limit takes: gives the space of
    // evicted and superseded frames back at once (dropping whole segments, else a rewrite that
    // drops nothing by age), after any compaction under way. Whether the frame now fits on disk.
    bool reclaim_for(std::uint64_t cost);
    // Submits an append; one that only the bound on disk refused is submitted again once
    // reclaim_for gave the space back (`retry`: intents and records of changes).
    void submit_append(Pending& pending, bool retry);
    // The eviction of `make_room`: the oldest records no sink waits for go until a frame of
    // `cost` fits under the limit (or nothing evictable is left).
    void evict_for(State& state, std::uint64_t staged_bytes, std::uint64_t cost, bool change,
                   std::uint64_t own);
    bool roll_due() const;
    void roll(std::unique_lock<std::mutex>& lock);
    SegmentPtr make_segment(std::uint64_t number);
    void run_preparer();
    // `filled`: the body, up to the roll size, is written with zeros first (see run_preparer).
    int prepare_spare(bool filled);
    std::filesystem::path spare_path() const;
    void settle(std::unique_lock<std::mutex>& lock);
    void fail_unflushed(std::unique_lock<std::mutex>& lock);
    void wait_durable(std::unique_lock<std::mutex>& lock, std::uint64_t ticket);
    void run_flusher();
    bool worth_rewriting(const State& state) const;
    void want_reclaim(State& state);
    void run_maintainer();
    bool reclaim();
    std::vector<std::uint64_t> movable_segments(const State& state) const;
    bool move_changes();
    bool drop_segments();
    void rewrite(std::int64_t cutoff_ms);
    static void compact_memory(State& state, std::int64_t cutoff_ms);
    std::filesystem::path segment_path(std::uint64_t segment) const;

    const std::optional<std::filesystem::path> directory_;
    const std::string account_;
    const std::uint64_t limit_;
    const std::shared_ptr<FileLayer> files_;
    int owner_fd_ = -1;

    // What on_due set; under state_mutex_.
    std::shared_ptr<const std::function<void()>> due_ring_;
    // Guards State, including the active segment's end; file writes are made under it, flushes
    // and compaction's rewrite outside it.
    mutable std::mutex state_mutex_;
    // What changes may still reserve without the state lock (admit_change's quick way), which
    // the writer holds while it takes in a batch: the room room_for_change grants, as published
    // under the state lock after each batch, each intake of posts and each reservation made
    // there, less every reservation since. A frame that may take room changes count on (an
    // intent, a change past its reservation, a receipt, a segment's header) comes off it before
    // it is admitted, and it stays shut while the records load, after a failed load, and while a
    // redrive puts records back in line or a rewrite moves them (the parts of
    // those that change its counters), and a move of changes holds the bytes it
    // writes off it, so that the quick way never grants what room_for_change
    // would refuse. A leaf lock but for the posts' lock, which may be
    // taken under it (state lock, then this one, then the posts').
    struct ChangeCredit {
        std::mutex mutex;
        std::int64_t room = 0;  // may fall below 0
        bool open = false;
        int shut = 0;  // CreditShut alive
        std::uint64_t held = 0;  // by CreditHold
    };
    ChangeCredit credit_;
    std::unique_ptr<State> state_;
    // Signalled when frames are written or a flush is wanted at once (flusher), and when a
    // flush ends (writers waiting for durability).
    std::condition_variable flush_wanted_;
    mutable std::condition_variable flush_done_;
    // Signalled when the bytes on disk pass the limit with space to reclaim (maintainer).
    std::condition_variable reclaim_wanted_;
    mutable std::condition_variable reclaim_done_;
    // Signalled when a roll took the spare segment (preparer), and when the preparer made the
    // next one ready (await_spare).
    mutable std::condition_variable spare_wanted_;

    // The hand-off to the writer thread: callers queue their appends (at most kQueueBound wait)
    // and their receipts (in a lane of their own), the writer takes both as one batch and writes
    // the receipts' frames in one call and the appends' in another, then rings the batch's bell
    // (its callers wake each other, see await_batch). A caller that finds nothing queued and
    // nobody writing writes its own frame instead, so a lone caller never waits for another
    // thread.
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_filled_;  // the idle writer
    std::condition_variable queue_space_;   // callers finding the queue full
    std::vector<Pending*> queue_;
    std::vector<Pending*> taken_;  // the writer's batch; capacity kept
    // Receipts wait in a lane of their own (see hand_over), taken with the same batch.
    std::vector<Pending*> receipt_queue_;
    std::vector<Pending*> taken_receipts_;
    bool writer_idle_ = false;         // under queue_mutex_
    bool writer_stopping_ = false;     // under queue_mutex_
    std::uint64_t batches_taken_ = 0;  // under queue_mutex_
    std::atomic<std::uint64_t> batches_done_{0};
    // Futex words rung once per finished batch (the batch's number picks one), and how many
    // callers sleep on each.
    mutable std::array<std::atomic<std::uint32_t>, 8> batch_bells_{};
    mutable std::array<std::atomic<std::uint32_t>, 8> bell_sleepers_{};
    // The refusals of posted records come in floods when delivery falls behind: each text is
    // logged at most once a second, with the refusals it left unlogged since. A line is made
    // under the refusal lock, once per text; a text's lines are then found by the text's address
    // among `refusal_keys_` and counted without a lock, so refusing callers do not queue up.
    struct RefusalLine {
        std::atomic<std::int64_t> next_ns{std::numeric_limits<std::int64_t>::min()};
        std::atomic<std::uint64_t> unlogged{0};
    };
    RefusalLine& refusal_line(const char* refused);
    void log_refusal(const char* refused, const std::optional<AwsError>& error);
    // `count` alike refusals at once.
    void log_refusals(const char* refused, std::string_view code, std::uint64_t count);
    // A journal full of records still owed to a sink, with nothing it could evict, refuses every
    // new record that does not fit in what is left: the writer says so here, and posts of records
    // that cannot fit are refused by their callers without reaching the writer. The word holds
    // for a bounded number of refusals (then the writer looks again) and is withdrawn as soon as
    // a receipt or an intent is written or the room of a change is let go of (or taken by a
    // smaller record), since each can change what fits.
    std::atomic<std::int64_t> quick_refusals_left_{0};
    std::atomic<std::uint64_t> room_left_{0};
    std::atomic<std::uint64_t> quick_refusals_{0};
    std::mutex refusal_mutex_;
    std::map<std::string, RefusalLine, std::less<>> refusal_lines_;  // nodes never move
    std::array<std::atomic<const char*>, 8> refusal_keys_{};
    std::array<std::atomic<RefusalLine*>, 8> refusal_key_lines_{};
    // Held by whoever commits (the writer or a lone caller); guards the staging buffer.
    std::mutex commit_mutex_;
    std::unique_ptr<Staged> staged_;
    std::thread writer_;
    // Frees what the writer let go of (posted calls once written, handed over in runs; records
    // evicted or replaced), so that the writer's time goes to writing: the memory came from the
    // callers' threads, and giving it back costs the writer as much as staging it. A caller that
    // commits its own frame frees the few records it let go of itself, and the writer frees the
    // last posted calls short of a run before it sleeps: waking the reaper costs more there.
    void run_reaper();
    void reap_posted();                // hands over posted_
    void reap_released();              // hands over released_
    std::vector<Pending*> posted_;     // the writer's
    std::vector<StoredPtr> released_;  // under commit_mutex_
    std::mutex reap_mutex_;
    std::condition_variable reap_wanted_;
    std::vector<Pending*> reap_pendings_;
    std::vector<StoredPtr> reap_records_;
    bool reaper_stopping_ = false;
    std::thread reaper_;

    // Posts written by their own callers (see direct.cpp).
    std::unique_ptr<Direct> direct_;
    JournalReads reads_;

    // One compaction at a time.
    std::mutex compaction_mutex_;
    std::thread flusher_;
    // Reclaims disk space as soon as the bytes on disk pass the limit, so that sustained load
    // never waits for the delivery loop's compaction tick.
    std::thread maintainer_;
    // Keeps the next segment ready, so that a roll only renames it.
    std::thread preparer_;
    // The readers' gate while the records of `open_unloaded` load, and the loading thread.
    engine::LoadGate loading_{"Audit journal"};
    std::thread loader_;
};

}  // namespace quoravin::services::observability::journal
