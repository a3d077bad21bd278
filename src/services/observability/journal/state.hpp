// The journal's mutable state, shared by its source files (open and recovery, appends and the
// flusher, compaction). Guarded by Journal::state_mutex_.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/observability/journal/id_index.hpp"
#include "services/observability/journal/record.hpp"
#include "services/observability/journal/stored.hpp"

namespace quoravin::services::observability::journal {

inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// A retained record and the latest event time held by it or any record below it.
struct Slot {
    StoredPtr record;
    std::int64_t latest_time = kNoTime;
};

// How to take back a frame that was written but whose flush failed: the slot held `before`
// (null: nothing) and now holds `after`.
struct Undo {
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 0;
    StoredPtr before;
    StoredPtr after;
    std::uint64_t cost = 0;
};

// The frames of one segment that are written but not yet durable: past `durable`, up to `end`.
struct DirtySpan {
    SegmentPtr segment;
    std::uint64_t durable = 0;
    std::uint64_t end = 0;
    explicit operator bool() const { return segment != nullptr; }
    void reset() { *this = DirtySpan{}; }
};

// What one segment of the current generation holds: its length, the retained records whose Put
// frame lies in it (of them, how many eviction takes last: intents and records a sink still
// waits for; and the records of changes that no sink waits for, which a reclaim moves forward),
// and the frame bytes of records evicted from it.
struct SegmentUse {
    std::uint64_t bytes = 0;
    std::uint64_t live = 0;
    std::uint64_t pinned = 0;
    std::uint64_t evicted = 0;
    std::set<std::uint64_t> changes;
    std::uint64_t change_bytes = 0;
};

// A segment an opening found, with the bytes of it the load reads (of the last one, its sound
// frames).
struct UnreadSegment {
    std::filesystem::path path;
    SegmentPtr segment;
    std::uint64_t length = 0;
};

// An append or a receipt on its way to the segment, on the caller's stack. Whoever commits it
// fills in the outcome before the caller may read it (the writer publishes the batch's end
// after).
struct Pending {
    bool is_receipt = false;
    Record record;
    // The payload's stored text and event time, made by the caller's own thread, with the
    // closing of the Put body and the checksum of both: the committing thread serves every caller
    // of a batch and only adds the opening, which holds the sequence. For a receipt, `text` is
    // its whole frame body and `tail_crc` the checksum of it.
    std::string text;
    std::optional<std::int64_t> event_time;
    std::string closing;
    std::uint32_t tail_crc = 0;
    std::string id;
    DeliveryReceipt receipt;
    bool committed = false;  // set once the batch is through
    std::optional<AwsError> error;
    std::uint64_t ticket = 0;  // the write that carried the frame (0: nothing written)
    bool posted = false;       // queued by `post`: the writer owns it and logs its refusal
    // An append whose refusal by the bound on disk alone its caller answers by giving back the
    // space of evicted frames (Journal::submit_append); the cost of a frame so refused.
    bool reclaims = false;
    std::uint64_t disk_refused = 0;
    // The room its change reserved (admit_change); 0 once the frame took it.
    std::uint64_t reserved = 0;
    const char* refused = "";  // what a posted record's refusal is logged as
};

// Frames admitted in a batch but not yet written, and what they change once written. One per
// journal, reused under the commit lock, so its buffers keep their capacity between batches.
struct Staged {
    struct Item {
        Pending* pending;
        StoredPtr record;  // an append: the record; a receipt: null
        std::uint64_t cost;
    };
    std::string buffer;
    std::uint64_t bytes = 0;
    std::vector<Item> items;
    // Ids staged in this batch, so that an intent and its completion in one batch see each other.
    std::unordered_map<std::string, std::pair<std::uint64_t, bool>> ids;
    std::uint64_t intents = 0;  // intents among the staged frames
    std::uint64_t next_sequence = 0;
};

struct State {
    std::map<std::uint64_t, Slot> records;
    // The segments the next opening reads, by number. Records whose payload text is kept in
    // memory (frames of another layout) are counted under 0: their segment is not known.
    std::map<std::uint64_t, SegmentUse> generation;
    // The frame bytes of the retained records' Put frames: what a rewrite would keep of them.
    std::uint64_t live_bytes = 0;
    // Retained intents (records awaiting their completion).
    std::uint64_t intents = 0;
    // The lowest sequence holding each id, so lookups by id need no scan.
    IdIndex by_id;
    // Records no sink waits for (history, evictable) with their creation times and frame costs:
    // the audit records of calls that changed state in `changes` (their costs summed in
    // `change_bytes`), the others in `history` (summed in `history_bytes`). The same records
    // ordered by creation time (so retention finds what it drops without a scan), and records with
    // a receipt still due.
    struct Held {
        std::int64_t created_ms = 0;
        std::uint64_t cost = 0;
    };
    std::map<std::uint64_t, Held> history;
    std::map<std::uint64_t, Held> changes;
    std::uint64_t change_bytes = 0;
    std::uint64_t history_bytes = 0;
    std::set<std::pair<std::int64_t, std::uint64_t>> history_times;
    std::set<std::uint64_t> due;
    // The records a change takes the place of when no history or other change is left (still
    // owed to a sink, of a call that changed nothing): their frame costs by sequence, summed in
    // `yielding_bytes`, so that neither admission nor eviction looks through the others.
    std::map<std::uint64_t, std::uint64_t> yielding;
    std::uint64_t yielding_bytes = 0;
    // The room held for the records of changes admitted but not yet appended (admit_change):
    // every other admission counts it as taken. Changed only under the change credit's lock
    // (Journal::ChangeCredit), which admit_change's quick way takes without the state lock.
    std::atomic<std::uint64_t> reserved{0};
    // Records the writer let go of (evicted, or replaced by a receipt), for the reaper to free.
    std::vector<StoredPtr> released;
    // Set when a replayed journal held one id under two sequences (only files written by hand).
    bool shared_ids = false;

    std::uint64_t next_sequence = 1;
    std::uint64_t segment = 0;
    // The admission measure: segment bytes of the generation less the frames of evicted records.
    std::uint64_t bytes = 0;
    // What the next opening reads: the segment bytes of the current generation.
    std::uint64_t disk_bytes = 0;
    std::uint64_t tail_repairs = 0;
    std::uint64_t rejected_admissions = 0;
    std::uint64_t disk_failures = 0;
    std::uint64_t explicit_drops = 0;
    std::uint64_t evictions = 0;
    // Records still owed to a sink that gave way to a change (never delivered).
    std::uint64_t undelivered_evictions = 0;
    // The segment that receives the next frame (null: the next write starts one).
    SegmentPtr active;
    std::uint64_t active_length = 0;
    // The next segment, made ready off the append path: its header written and durable under
    // the spare's name (-1: not ready). A roll gives it the next segment's name; until the
    // flusher has made the directory durable too, that segment is `unnamed` and none of its
    // frames counts as flushed.
    int spare = -1;
    // Whether the next spare is filled with zeros: the last roll left a segment that reached
    // the roll size, or was rolled ahead of it (see Journal::run_preparer, kRollAhead).
    bool fill_spare = false;
    SegmentPtr unnamed;
    // `disk_bytes` right after the last rewrite; a rewrite that would drop nothing waits for
    // growth.
    std::uint64_t bytes_after_rewrite = 0;
    // While a rewrite takes its snapshot: the sequences it has still to take, [from, to), and
    // the frame bytes eviction took of them meanwhile (its snapshot and the bytes it counts for the
    // old generation leave them out alike).
    struct Untaken {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::uint64_t evicted = 0;
    } untaken;
    // A failed flush left a segment that only a rewrite can retire.
    bool rewrite_wanted = false;
    // The disk bytes passed the limit with space to reclaim; the maintainer is on its way.
    bool reclaim_wanted = false;

    // Durability. Each write call gets the next ticket; `flushed` is the last ticket settled
    // (durable, or failed: see `failed`). Frames not yet durable are in `dirty` (the segment
    // written last) and in `retiring`, oldest first, the segments before it that rolls left with
    // frames not yet durable (at most kRetiringBound); the flusher makes them all durable before
    // it counts a frame as flushed.
    std::uint64_t written = 0;
    std::uint64_t flushed = 0;
    DirtySpan dirty;
    std::vector<DirtySpan> retiring;
    std::vector<Undo> unflushed;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failed;  // ticket ranges, latest kept
    bool urgent = false;
    bool stopping = false;
    // Set once the threads that write frames (the maintainer's moves among them) have ended: the
    // flusher stays until then, however clean the journal is when `stopping` is set.
    bool flusher_stopping = false;

    // The segments an opening found whose records are not loaded yet, oldest first; empty once
    // loaded.
    std::vector<UnreadSegment> unread;
    // The checkpoint's next sequence, and the next sequence that the opening gave appends.
    std::uint64_t checkpoint_next = 1;
    std::uint64_t opened_next = 1;
    // The records are still loading (`open_unloaded`); set false when the load ended, and
    // `load_failed` when it ended with an error.
    bool loading = false;
    bool load_failed = false;
    bool loaded() const { return !loading && !load_failed; }

    // The id of a held sequence, for by_id to confirm its candidates.
    std::string_view id_at(std::uint64_t sequence) const {
        return records.at(sequence).record->id();
    }
    auto id_of() const {
        return [this](std::uint64_t sequence) { return id_at(sequence); };
    }

    const StoredRecord* find(const std::string& id) const {
        const auto sequence = by_id.find(id, id_of());
        return sequence ? records.at(*sequence).record.get() : nullptr;
    }

    StoredPtr at(std::uint64_t sequence) const {
        auto it = records.find(sequence);
        return it == records.end() ? nullptr : it->second.record;
    }

    // Files the record held at `sequence`; `existed`: another record was held there before, so
    // it may be filed already (a new sequence needs no lookup of what was there).
    void classify(std::uint64_t sequence, const StoredRecord& record, bool existed = true) {
        if (!record.intent() && !record.owed()) {
            auto& held = record.changed_state() ? changes : history;
            if (existed && (record.changed_state() ? history : changes).contains(sequence)) {
                unhistory(sequence);
            }
            auto [entry, fresh] =
                held.try_emplace(sequence, Held{record.created_ms(), record.frame_cost()});
            if (!fresh && entry->second.created_ms != record.created_ms()) {
                history_times.erase({entry->second.created_ms, sequence});
                entry->second.created_ms = record.created_ms();
            }
            auto& held_bytes = record.changed_state() ? change_bytes : history_bytes;
            if (!fresh) held_bytes -= std::min(held_bytes, entry->second.cost);
            held_bytes += record.frame_cost();
            entry->second.cost = record.frame_cost();
            // Creation times mostly grow with sequences: the end is the usual place.
            history_times.emplace_hint(history_times.end(), record.created_ms(), sequence);
        } else if (existed) {
            unhistory(sequence);
        }
        if (!record.intent() && record.pending()) {
            due.insert(sequence);
        } else {
            due.erase(sequence);
        }
        if (yields(record)) {
            auto [entry, fresh] = yielding.try_emplace(sequence, record.frame_cost());
            if (!fresh) yielding_bytes -= std::min(yielding_bytes, entry->second);
            entry->second = record.frame_cost();
            yielding_bytes += record.frame_cost();
        } else if (existed) {
            unyield(sequence);
        }
    }

    static bool yields(const StoredRecord& record) {
        return !record.intent() && !record.changed_state() && record.owed();
    }

    void unyield(std::uint64_t sequence) {
        if (auto entry = yielding.find(sequence); entry != yielding.end()) {
            yielding_bytes -= std::min(yielding_bytes, entry->second);
            yielding.erase(entry);
        }
    }

    void unhistory(std::uint64_t sequence) {
        if (auto entry = history.find(sequence); entry != history.end()) {
            history_times.erase({entry->second.created_ms, sequence});
            history_bytes -= std::min(history_bytes, entry->second.cost);
            history.erase(entry);
        } else if (auto change = changes.find(sequence); change != changes.end()) {
            history_times.erase({change->second.created_ms, sequence});
            change_bytes -= std::min(change_bytes, change->second.cost);
            changes.erase(change);
        }
    }

    // The creation time of the oldest history record (INT64_MAX when there is none).
    std::int64_t oldest_history_ms() const {
        return history_times.empty() ? std::numeric_limits<std::int64_t>::max()
                                     : history_times.begin()->first;
    }

    static std::uint64_t segment_of(const StoredRecord& record) {
        const auto& segment = record.place().segment;
        return segment ? segment->number() : 0;
    }

    // Moves the count of one retained record from the segment of `before` to that of `after`.
    void relocate(const StoredRecord* before, const StoredRecord* after) {
        // Records that eviction takes last: intents and records a sink still waits for; only a
        // rewrite moves them. The records of changes no sink waits for can be moved by a reclaim.
        const auto pinning = [](const StoredRecord& record) {
            return record.intent() || record.owed();
        };
        const auto movable = [&](const StoredRecord& record) {
            return record.changed_state() && !pinning(record);
        };
        if (before) {
            auto use = generation.find(segment_of(*before));
            live_bytes -= std::min<std::uint64_t>(live_bytes, before->frame_cost());
            if (before->intent() && intents > 0) --intents;
            if (use != generation.end()) {
                if (use->second.live > 0) --use->second.live;
                if (pinning(*before) && use->second.pinned > 0) --use->second.pinned;
                if (movable(*before) && use->second.changes.erase(before->sequence()) > 0) {
                    use->second.change_bytes -=
                        std::min<std::uint64_t>(use->second.change_bytes, before->frame_cost());
                }
            }
        }
        if (after) {
            auto& use = generation[segment_of(*after)];
            live_bytes += after->frame_cost();
            if (after->intent()) ++intents;
            ++use.live;
            if (pinning(*after)) ++use.pinned;
            if (movable(*after) && use.changes.insert(after->sequence()).second) {
                use.change_bytes += after->frame_cost();
            }
        }
    }

    void store(StoredPtr record) {
        const auto sequence = record->sequence();
        auto it = records.find(sequence);
        const bool existed = it != records.end();
        // A record replacing one of its own id (a receipt, an intent's completion) keeps its entry.
        const bool indexed = existed && it->second.record->id() == record->id();
        relocate(it != records.end() ? it->second.record.get() : nullptr, record.get());
        if (existed && !indexed) unindex(it->second.record->id(), sequence);
        std::int64_t latest = record->event_time_ms().value_or(kNoTime);
        auto position = records.lower_bound(sequence);
        if (position != records.begin())
            latest = std::max(latest, std::prev(position)->second.latest_time);
        it = records.insert_or_assign(position, sequence, Slot{record, latest});
        for (auto later = std::next(it);
             later != records.end() && later->second.latest_time < latest; ++later) {
            later->second.latest_time = latest;
        }
        if (!indexed) {
            const auto [held, fresh] = by_id.try_emplace(record->id(), sequence, id_of());
            if (!fresh && held != sequence) {
                shared_ids = true;
                if (sequence < held) by_id.move(record->id(), held, sequence);
            }
        }
        next_sequence = std::max(next_sequence, sequence + 1);
        classify(sequence, *record, existed);
    }

    // Returns the record taken out (null: none was there).
    StoredPtr remove(std::uint64_t sequence) {
        auto it = records.find(sequence);
        if (it == records.end()) return nullptr;
        auto record = std::move(it->second.record);  // keeps its id while unindexed
        relocate(record.get(), nullptr);
        records.erase(it);
        unhistory(sequence);
        unyield(sequence);
        due.erase(sequence);
        unindex(record->id(), sequence);
        return record;
    }

    void unindex(const std::string& id, std::uint64_t sequence) {
        if (!by_id.erase(id, sequence) || !shared_ids) return;
        for (const auto& [other, slot] : records) {
            if (slot.record->id() == id) {
                by_id.try_emplace(id, other, id_of());
                break;
            }
        }
    }

    void drop(const std::string& id) {
        std::vector<std::uint64_t> matching;
        for (const auto& [sequence, slot] : records) {
            if (slot.record->id() == id) matching.push_back(sequence);
        }
        for (auto sequence : matching) remove(sequence);
    }

    // Replaces one destination's receipt of the record with `id`; returns the record before and
    // after (both null when nothing changed).
    std::pair<StoredPtr, StoredPtr> apply_receipt(const std::string& id,
                                                  const DeliveryReceipt& receipt) {
        // The confirmation of the id's candidate finds its slot too.
        auto slot = records.end();
        const auto sequence = by_id.find(id, [&](std::uint64_t candidate) {
            slot = records.find(candidate);
            return std::string_view(slot->second.record->id());
        });
        if (!sequence) return {};
        auto before = slot->second.record;
        auto receipts = before->receipts();
        for (auto& held : receipts) {
            if (held.destination == receipt.destination) {
                held = receipt;
                auto after = before->with_receipts(std::move(receipts));
                replace_receipts(slot, after);
                return {before, after};
            }
        }
        return {};
    }

    // The record at `at` replaced by a version of it with other receipts, whose frame, payload
    // and times it shares (StoredRecord::with_receipts): its place in the records, the index and
    // the times stay, and it is filed again only where the receipts decide (whether a sink still
    // waits for it, or a delivery is due).
    void replace_receipts(std::map<std::uint64_t, Slot>::iterator at, StoredPtr after) {
        const auto before = std::move(at->second.record);
        const bool refiled =
            before->owed() != after->owed() || before->pending() != after->pending();
        if (refiled) relocate(before.get(), after.get());
        at->second.record = std::move(after);
        if (refiled) classify(at->first, *at->second.record);
    }

    void replace_records(std::map<std::uint64_t, Slot> retained) {
        records = std::move(retained);
        by_id.clear();
        history.clear();
        changes.clear();
        change_bytes = 0;
        history_bytes = 0;
        history_times.clear();
        due.clear();
        yielding.clear();
        yielding_bytes = 0;
        for (auto& [number, use] : generation) {
            use.live = use.pinned = use.change_bytes = 0;
            use.changes.clear();
        }
        live_bytes = 0;
        intents = 0;
        for (const auto& [sequence, slot] : records) {
            relocate(nullptr, slot.record.get());
            by_id.try_emplace(slot.record->id(), sequence, id_of());
            classify(sequence, *slot.record, false);
        }
    }
};

// Posts their callers write themselves (Journal::post_direct). A caller reserves its frame's
// place at the end of the active segment and its sequence under `mutex`, copies the frame to that
// place in `ring` with no lock held and marks its slot; `written`, the commit mark, passes a
// reservation once it and every reservation before it are copied. Then the caller sees its frame
// into the file before it returns: the first caller to find the file behind the mark writes
// everything the mark passed in one write while the others wait for it (Journal::file_direct),
// or while few do, write their own frame meanwhile, so that a process killed keeps the frame of
// every post that returned, and concurrent posts take the file's lock once per run of frames
// rather than once each. Whoever holds the state
// lock next takes the slots the file holds (`filed`) into the state in reservation order
// (Journal::absorb_direct).
struct Direct {
    // Reservations written but not yet absorbed, at most; a caller finding them all taken
    // queues its post instead.
    static constexpr std::size_t kSlots = 4096;
    // A post absorbs when this many wait and the state lock is free; an absorb takes at most
    // kAbsorbChunk at one turn of the lock, so that nobody waits for the lock behind thousands.
    static constexpr std::uint64_t kAbsorbRun = 64;
    static constexpr std::uint64_t kAbsorbChunk = 256;
    // The frames of the segment's bytes from `filed_end` on are at their offset modulo this:
    // no reservation reaches further past `filed_end` than kDirectWindow + kDirectFrameBound.
    static constexpr std::uint64_t kRing = 2'097'152;
    static_assert(kDirectWindow + kDirectFrameBound <= kRing);
    // A post's Put frame, or the receipt frames of one call to `receipts`.
    struct Slot {
        std::atomic<std::uint64_t> done{0};  // the reservation + 1, once copied to the ring
        bool failed = false;                 // set before `filed` passes it
        // The callers asleep on the slot until the write of their frames is made, or is theirs
        // to make; `wake` counts the wakings. A count, not the sleeper's reservation: a caller
        // whose frame was written may be asleep still when the slot is taken again, and its
        // waking must not hang on who took it.
        std::atomic<std::uint32_t> asleep{0};
        std::atomic<std::uint32_t> wake{0};
        // The reservation + 1 once its caller wrote its frame to the file itself.
        std::atomic<std::uint64_t> own_write{0};
        SegmentPtr segment;
        std::uint64_t offset = 0;  // the first frame's
        std::uint64_t cost = 0;    // the frames' bytes
        RecordHead head;
        StoredRecord::Place place;
        std::optional<std::int64_t> event_time;
        const char* refused = "";
        std::vector<std::pair<std::string, DeliveryReceipt>> receipts;
        std::vector<std::uint32_t> receipt_costs;

        std::size_t frames() const { return receipts.empty() ? 1 : receipts.size(); }
        const std::string& first_id() const {
            return receipts.empty() ? head.id : receipts.front().first;
        }
        // Lets go of what it holds once absorbed (the segment, the record's members).
        void clear() {
            head = {};
            place = {};
            segment.reset();
            receipts.clear();
        }
    };

    std::mutex mutex;
    // Under `mutex`: whether posts may reserve, where the next frame goes and what it is
    // numbered, what they may still take (Journal::direct_room), and how many were reserved.
    bool open = false;
    SegmentPtr segment;
    std::uint64_t end = 0;
    std::uint64_t next_sequence = 0;
    std::uint64_t room = 0;
    std::uint64_t reserved = 0;
    // Read without the lock, to skip it while posts go the queued way.
    std::atomic<bool> maybe_open{false};
    std::atomic<std::uint64_t> reserved_seen{0};  // `reserved`, for readers
    std::atomic<std::uint64_t> written{0};
    // The reservations in the file, and where their frames end; both move on together, after
    // the write, by whoever holds `filing`.
    std::atomic<std::uint64_t> filed{0};
    std::atomic<std::uint64_t> filed_end{0};
    std::atomic<bool> filing{false};
    // Callers writing their own frame while another holds `filing`: at most kAlone.
    static constexpr int kAlone = 4;
    std::atomic<int> alone{0};
    // The segment bytes a write to the file failed on, for the callers of `receipts` to learn it;
    // `failed` is cleared by each opening (no post is under way then).
    std::mutex failed_mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failed;
    std::atomic<bool> any_failed{false};
    std::atomic<std::uint64_t> absorbed{0};  // stored under the state lock
    // Under the state lock: frames were absorbed since the file's position was last set.
    bool moved = false;
    // Set by the first post after an absorb, which tells the flusher.
    std::atomic<bool> announced{false};
    // Under `mutex`: a reservation past kRollAhead short of the roll size was made since the
    // last opening, and its caller rolls the segment (Journal::roll_ahead).
    bool roll_claimed = false;
    // Commits under way that closed the posts' way and will mostly open it again at their end; a
    // post that finds it closed meanwhile waits for `reopened` to move (at most kReopenWait)
    // instead of queueing behind them.
    std::atomic<int> passing{0};
    std::atomic<std::uint32_t> reopened{0};
    std::atomic<int> reopen_waiters{0};
    // What posts may still take before a refusal (Journal::direct_room, less what is reserved),
    // as the last absorb or commit left it, and when receipts were last taken in (steady clock,
    // ns): the pace of posts (Journal::pace_delay).
    std::atomic<std::uint64_t> room_seen{UINT64_MAX};
    std::atomic<std::int64_t> receipt_ns{std::numeric_limits<std::int64_t>::min()};
    // Marks a commit under way for as long as it lives (see `passing`).
    class Passing {
      public:
        explicit Passing(Direct* direct);
        Passing(const Passing&) = delete;
        Passing& operator=(const Passing&) = delete;
        ~Passing();

      private:
        Direct* direct_;
    };
    // Publishes the room posts have left; `receipts`: receipts were just taken in.
    void note_room(std::uint64_t room, bool receipts);
    std::array<Slot, kSlots> slots;
    std::unique_ptr<char[]> ring = std::make_unique<char[]>(kRing);

    bool unabsorbed() const { return absorbed.load() != filed.load(); }
};

}  // namespace quoravin::services::observability::journal
