// Compaction: drops delivered records past retention and rewrites the journal as a new
// generation, built from a snapshot while appends and receipts go on.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/files.hpp"
#include "services/observability/journal/internal.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/journal/state.hpp"

namespace quoravin::services::observability::journal {

namespace fs = std::filesystem;

namespace {

// How long the maintainer rests after a failed reclaim before it tries again.
constexpr std::chrono::seconds reclaim_backoff{1};
// How long it rests when a reclaim found nothing it could take yet.
constexpr std::chrono::milliseconds reclaim_rest{10};
// Records a rewrite points at their new frames per turn of the state lock.
constexpr std::size_t rewrite_chunk = 512;
// Journals with a smaller byte limit reclaim on the compaction tick only.
constexpr std::uint64_t reclaim_floor = kSegmentRollBytes / 4;

// Whether two versions of a record lie at one Put frame (a receipt changed only its receipts).
bool same_frame(const StoredRecord& a, const StoredRecord& b) {
    return a.place().segment && a.place().segment == b.place().segment &&
           a.place().offset == b.place().offset;
}

bool droppable(const StoredRecord& record, std::int64_t cutoff_ms) {
    return record.created_ms() < cutoff_ms && !record.intent() && !record.owed();
}

}  // namespace

void Journal::compact(std::int64_t cutoff_ms) {
    // Retention sees every record: a journal still loading waits for the next tick.
    if (!loading_.loaded()) return;
    std::lock_guard compaction(compaction_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        auto& state = *state_;
        // History records are the droppable ones once old enough: the oldest tells.
        const bool dropped = state.oldest_history_ms() < cutoff_ms;
        // Rewriting reclaims space only when something is dropped or superseded frames
        // (receipts, completed intents, evicted records) have piled up since the last rewrite.
        // Where the maintainer drops segments of evicted records past the limit, only frames
        // that are not retained Put frames count, so that growth alone rewrites nothing.
        const bool maintained = directory_ && limit_ >= reclaim_floor;
        const auto superseded = state.disk_bytes - std::min(state.disk_bytes, state.live_bytes);
        const bool piled_up =
            state.disk_bytes >= limit_ / 2 &&
            (maintained ? superseded >= limit_ / 4
                        : state.disk_bytes >= saturating_add(state.bytes_after_rewrite, limit_ / 4));
        if (!dropped && !state.rewrite_wanted && !piled_up) return;
        if (!directory_) {
            compact_memory(state, cutoff_ms);
            return;
        }
    }
    rewrite(cutoff_ms);
}

// A memory journal keeps no frames: its compaction counts only the records it retains.
void Journal::compact_memory(State& state, std::int64_t cutoff_ms) {
    std::map<std::uint64_t, Slot> retained;
    std::uint64_t bytes = 0;
    for (const auto& [sequence, slot] : state.records) {
        if (droppable(*slot.record, cutoff_ms)) continue;
        retained.emplace(sequence, slot);
        bytes += slot.record->frame_cost() - kPutWrapping;
    }
    state.bytes = state.disk_bytes = state.bytes_after_rewrite = bytes;
    state.replace_records(std::move(retained));
}

// On demand, for an intent or the record of a change that the bound on disk refuses while the
// byte limit has room for it: a burst of records evicted since the last compaction tick or
// reclaim would otherwise refuse every record until then. One compaction at a time: a caller
// that waited for another one finds the space given back already.
bool Journal::reclaim_for(std::uint64_t cost) {
    // Nothing is evicted while the records load: the bound on disk is theirs until the load ends.
    if (!loading_.loaded()) return false;
    const auto fits = [&] {
        return saturating_add(state_->disk_bytes, cost) <= saturating_add(limit_, limit_);
    };
    std::lock_guard compaction(compaction_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        if (fits()) return true;
        if (!directory_) {
            compact_memory(*state_, kNoTime);
            return fits();
        }
    }
    try {
        if (drop_segments()) {
            std::lock_guard lock(state_mutex_);
            if (fits()) return true;
        }
        rewrite(kNoTime);  // drops nothing by age: only what eviction already took out
    } catch (const std::exception& error) {
        logger()->warn("Audit journal reclaim failed: {}", error.what());
        return false;
    }
    std::lock_guard lock(state_mutex_);
    return fits();
}

// The rewrite of a journal with a directory:
//  1. under the lock, take the snapshot (record pointers) and retire the active segment; the
//     numbers after the last one used are the new generation's first segments, and the next
//     frame written starts the segment after them;
//  2. wait until every frame of the snapshot is durable (a checkpoint never names a frame that
//     is not);
//  3. outside the lock, write the retained records to segments of the roll size under
//     temporary names, flush them, give them their segment names, flush the directory and save
//     the checkpoint that names the first;
//  4. under the lock, point the records that did not change meanwhile at their new frames and
//     drop the dropped ones; segments written since the snapshot stay in the generation;
//  5. remove the segments of the previous generation.
// A crash before step 3's renames leaves temporary files that the next opening removes; after
// some of them, the next opening reads the new segments it finds after the older ones and before
// the later ones, which replays the same records.
void Journal::rewrite(std::int64_t cutoff_ms) {
    // The parts that move records between frames and segments, and so the counters admissions
    // are measured by, shut the change credit while they run and publish it from the counters
    // as they leave them; meanwhile (the new segments written and synced, the longest part)
    // changes are admitted the quick way as at any other time.
    const auto publish = [this](std::optional<CreditShut>& shut, const State& state) {
        shut.reset();
        publish_change_credit(state);
    };
    std::vector<StoredPtr> snapshot;
    std::uint64_t number = 0, next_sequence = 0, ticket = 0, bytes_before = 0, disk_before = 0;
    // The retained records go to segments of the roll size, numbered from `number`, so that
    // eviction empties the oldest of them one after another for drop_segments, as it does the
    // segments appends fill: one segment holding them all would empty only once all of them are
    // gone, and every reclaim before that would be a rewrite again. The numbers are taken
    // before the snapshot, enough for the retained frames and a quarter more (receipts may
    // lengthen a record until its turn); the last segment takes any excess, and the numbers a
    // rewrite leaves unused are gaps, which an opening skips.
    std::uint64_t numbers = 1;
    {
        std::lock_guard lock(state_mutex_);
        auto& state = *state_;
        std::optional<CreditShut> shut(std::in_place, *this);
        close_direct();  // the active segment retires here
        snapshot.reserve(state.records.size());
        numbers += saturating_add(state.live_bytes, state.live_bytes / 4) / kSegmentRollBytes;
        number = state.segment + 1;
        state.segment += numbers;
        next_sequence = state.next_sequence;
        ticket = state.written;
        bytes_before = state.bytes;
        disk_before = state.disk_bytes;
        if (state.active) cut_zeros(state.active->fd(), state.active_length);
        state.active.reset();
        state.untaken = {0, next_sequence, 0};
        publish(shut, state);
    }
    // The records below `next_sequence` are taken a chunk per turn of the state lock, each as it
    // stands then; what eviction takes of them before their turn is left out of the old
    // generation's bytes (State::untaken).
    for (std::uint64_t next = 0; next < next_sequence;) {
        std::unique_lock lock(state_mutex_);
        auto& state = *state_;
        auto it = state.records.lower_bound(next);
        for (std::size_t taken = 0; it != state.records.end() && it->first < next_sequence &&
                                    taken < rewrite_chunk;
             ++it, ++taken) {
            ticket = std::max(ticket, it->second.record->ticket());
            snapshot.push_back(it->second.record);
        }
        next = it != state.records.end() ? it->first : next_sequence;
        state.untaken.from = next;
        if (next < next_sequence) continue;
        bytes_before -= std::min(bytes_before, std::exchange(state.untaken, {}).evicted);
        // Every frame of the snapshot is durable or already taken back: a record taken after a
        // later frame changed it waits for that frame's flush (and a failed one fails the rewrite).
        if (state.flushed < ticket) wait_durable(lock, ticket);
    }

    struct Output {
        SegmentPtr segment;
        fs::path path;
        fs::path temporary;
        std::uint64_t length = 0;  // written so far
    };
    std::vector<Output> outputs;
    std::string buffer;
    auto abandon = [&] {
        for (const auto& output : outputs) {
            ::unlink(output.temporary.c_str());
            ::unlink(output.path.c_str());
        }
        (void)clients::catalog::sync_directory(*directory_);
    };
    // Starts the next segment: its header waits in the buffer.
    const auto open_output = [&] {
        Output output;
        output.path = segment_path(number + outputs.size());
        output.temporary = output.path;
        output.temporary.replace_extension(".compacting");
        safe(output.path);
        safe(output.temporary);
        output.segment = std::make_shared<const Segment>(number + outputs.size(),
                                                         open_file(output.temporary, true));
        outputs.push_back(std::move(output));
        buffer = encode_frame(encode_frame_body(HeaderFrame{1, account_}));
    };
    const auto write_buffer = [&] {
        auto& output = outputs.back();
        const bool written = files_->write(output.segment->fd(), buffer);
        output.length += buffer.size();
        buffer.clear();
        return written;
    };
    std::vector<StoredPtr> moved(snapshot.size());
    bool ok = true;
    try {
        open_output();
        for (std::size_t i = 0; i < snapshot.size() && ok; ++i) {
            const auto& record = *snapshot[i];
            if (droppable(record, cutoff_ms)) continue;
            if (outputs.back().length + buffer.size() >= kSegmentRollBytes && outputs.size() < numbers) {
                ok = write_buffer();
                if (!ok) break;
                open_output();
            }
            const auto text = record.payload_text();
            std::size_t at = 0;
            const auto body = put_body(record.head(), text, &at);
            auto& output = outputs.back();
            StoredRecord::Place place{output.segment, output.length + buffer.size() + kFrameOverhead + at,
                                      static_cast<std::uint32_t>(text.size()), {}};
            moved[i] = record.moved(std::move(place),
                                    static_cast<std::uint32_t>(body.size() + kFrameOverhead));
            buffer += encode_frame(body);
            if (buffer.size() >= (1u << 20)) ok = write_buffer();
        }
        ok = ok && write_buffer();
    } catch (const AwsError&) {
        ok = false;
    }
    std::uint64_t length = 0;  // of all the new segments
    for (const auto& output : outputs) {
        length += output.length;
        ok = ok && files_->sync(output.segment->fd());
    }
    for (const auto& output : outputs) {
        ok = ok && ::rename(output.temporary.c_str(), output.path.c_str()) == 0;
    }
    ok = ok && clients::catalog::sync_directory(*directory_);
    if (!ok) {
        abandon();
        throw storage_failure();
    }
    try {
        clients::catalog::DiskSnapshotStore checkpoint(*directory_ / "checkpoint.json",
                                                       account_ + "/audit-checkpoint", nullptr);
        checkpoint.save(nlohmann::json{{"activeSegment", number}, {"nextSequence", next_sequence}});
    } catch (...) {
        abandon();
        throw;
    }

    // From here on the next opening reads only the new generation. The records are pointed at
    // their new frames a chunk per turn of the state lock, so that appends and receipts are not
    // held up behind the whole snapshot; each record is settled on its own, as it stands when its
    // chunk is taken (one changed since the snapshot keeps its frame, as before).
    bool wanted_again = false;
    // The admission measure moves by what each chunk settles; what would take it below zero
    // is carried to the next, as one sum over the whole snapshot would be.
    std::int64_t carried = 0;
    const auto add_bytes = [&carried](State& state, std::int64_t delta) {
        const auto sum = static_cast<std::int64_t>(state.bytes) + delta + carried;
        carried = std::min<std::int64_t>(sum, 0);
        state.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(sum, 0));
    };
    for (std::size_t i = 0; i < snapshot.size() || i == 0;) {
        std::lock_guard lock(state_mutex_);
        auto& state = *state_;
        std::optional<CreditShut> shut(std::in_place, *this);
        // Evicted snapshot records leave their new frame behind as reclaimable bytes.
        std::int64_t bytes = 0;
        if (i == 0) {
            // Frames written since the snapshot went to later segments.
            bytes = static_cast<std::int64_t>(length) - static_cast<std::int64_t>(bytes_before);
            for (const auto& output : outputs) {
                state.generation[output.segment->number()].bytes = output.length;
            }
            // A flush failing from here on asks for a rewrite again (fail_unflushed).
            state.rewrite_wanted = false;
        }
        const auto end = std::min(snapshot.size(), i + rewrite_chunk);
        auto it = i < end ? state.records.lower_bound(snapshot[i]->sequence()) : state.records.end();
        for (; i < end; ++i) {
            const auto sequence = snapshot[i]->sequence();
            while (it != state.records.end() && it->first < sequence) ++it;
            const bool present = it != state.records.end() && it->first == sequence;
            if (!moved[i]) {
                // Dropped from the new generation: a later receipt cannot bring it back, as its
                // Put frame is gone; one that made it owed again is written out by a rewrite.
                if (present && droppable(*it->second.record, cutoff_ms)) {
                    auto dropped = it++;
                    state.remove(dropped->first);
                } else {
                    // Its frame left the measure with the old generation (bytes_before), and
                    // once more when eviction took the record since its snapshot, or it is
                    // still held (owed again): either way that frame's bytes come back once.
                    bytes += static_cast<std::int64_t>(snapshot[i]->frame_cost());
                    if (present) wanted_again = true;
                }
            } else if (present && it->second.record == snapshot[i]) {
                state.relocate(it->second.record.get(), moved[i].get());
                it->second.record = moved[i];
            } else if (present && same_frame(*it->second.record, *snapshot[i])) {
                // Changed since the snapshot by frames written after it (receipts), which an
                // opening replays after the new frame: the record as it stands lies there too.
                // Left at the old frame, it would be counted in no segment of the generation,
                // and the new segment could be dropped as empty while it holds the record's
                // only frame.
                auto current = it->second.record->moved(moved[i]->place(), moved[i]->frame_cost());
                state.relocate(it->second.record.get(), current.get());
                it->second.record = std::move(current);
            } else if (!present) {
                bytes += static_cast<std::int64_t>(snapshot[i]->frame_cost()) -
                         static_cast<std::int64_t>(moved[i]->frame_cost());
                state.generation[State::segment_of(*moved[i])].evicted += moved[i]->frame_cost();
            }
        }
        add_bytes(state, bytes);
        if (i < snapshot.size()) {
            publish(shut, state);
            continue;
        }
        // The previous generation is no longer read (records it still held in memory are
        // counted under their old segment until the rewrite `wanted_again` asks for).
        state.generation.erase(state.generation.upper_bound(0), state.generation.lower_bound(number));
        state.disk_bytes = length + (state.disk_bytes - std::min(state.disk_bytes, disk_before));
        state.bytes_after_rewrite = state.disk_bytes;
        state.rewrite_wanted = state.rewrite_wanted || wanted_again;
        if (!state.active && !state.dirty && state.retiring.empty()) {
            const auto& last = outputs.back();
            (void)::lseek(last.segment->fd(), 0, SEEK_END);
            state.active = last.segment;
            state.active_length = last.length;
        }
        publish(shut, state);
        break;
    }

    std::error_code error;
    bool removed_all = true;
    for (fs::directory_iterator it(*directory_, error), end; !error && it != end;
         it.increment(error)) {
        const auto& old = it->path();
        if (old.extension() != ".journal") continue;
        const auto value = segment_number(old.stem().string());
        if (value && *value >= number) continue;  // this generation
        std::error_code remove_error;
        fs::remove(old, remove_error);
        if (remove_error) removed_all = false;
    }
    if (error || !removed_all || !clients::catalog::sync_directory(*directory_)) {
        throw storage_failure();
    }
}

// Past the limit, a rewrite pays when the frames of evicted records held back by a record
// eviction takes last (an intent, a record a sink still waits for) make up a quarter of the
// limit: those in its segment and in every later one, since segments are dropped only from the
// oldest on and only a rewrite moves that record, while the segments before it empty (records of
// changes are moved forward) and are dropped whole.
bool Journal::worth_rewriting(const State& state) const {
    if (state.rewrite_wanted) return true;
    if (state.disk_bytes <= limit_) return false;
    if (auto unknown = state.generation.find(0);
        unknown != state.generation.end() && unknown->second.live > 0) {
        return true;  // records of another layout keep segments that only a rewrite retires
    }
    std::uint64_t held_back = 0;
    bool behind_pinned = false;
    for (auto it = state.generation.upper_bound(0); it != state.generation.end(); ++it) {
        behind_pinned = behind_pinned || it->second.pinned > 0;
        if (behind_pinned) held_back += it->second.evicted;
    }
    if (held_back >= limit_ / 4) return true;
    // A segment empties only as new frames evict its records, so the disk bytes grow by what it
    // still holds before it can be dropped. When that would take them to within a quarter of the
    // limit of the bound of twice the limit (the oldest segment grew past the roll size while the
    // spare was not ready, or the limit is small beside the roll size), the frames evicted from
    // it are rewritten away instead of waited out.
    const auto oldest = state.generation.upper_bound(0);
    if (oldest == state.generation.end() || !state.active ||
        oldest->first >= state.active->number()) {
        return false;
    }
    const auto& use = oldest->second;
    const auto held = use.bytes - std::min(use.bytes, use.evicted);
    return use.live > 0 && use.evicted >= limit_ / 4 &&
           saturating_add(saturating_add(state.disk_bytes, held), limit_ / 4) >
               saturating_add(limit_, limit_);
}

// The oldest segments whose retained records are all records of changes that no sink waits
// for: moving those records to the active segment empties them for drop_segments. Worth it only
// when the move writes no more than it frees, and at most a roll's worth is moved at a time, so
// that appends wait little behind it. Segments a frame awaiting its flush may still change stay.
std::vector<std::uint64_t> Journal::movable_segments(const State& state) const {
    if (!directory_ || state.rewrite_wanted || !state.active || state.disk_bytes <= limit_) return {};
    if (auto unknown = state.generation.find(0);
        unknown != state.generation.end() && unknown->second.live > 0) {
        return {};
    }
    std::uint64_t bound = state.active->number();
    if (!state.retiring.empty()) bound = std::min(bound, state.retiring.front().segment->number());
    std::vector<std::uint64_t> chosen;
    std::uint64_t copied = 0, freed = 0;
    for (auto it = state.generation.upper_bound(0); it != state.generation.end(); ++it) {
        const auto& use = it->second;
        if (it->first >= bound || use.live != use.changes.size()) break;
        if (!chosen.empty() && copied + use.change_bytes > kSegmentRollBytes) break;
        copied += use.change_bytes;
        freed += use.bytes - std::min(use.bytes, use.change_bytes);
        chosen.push_back(it->first);
    }
    if (copied == 0 || freed < copied) return {};
    return chosen;
}

// Called under the state lock after each write: once the bytes on disk pass the limit, wakes
// the maintainer if whole segments hold nothing retained or evicted frames make up a quarter of
// the limit. The disk bound of twice the limit then leaves a whole limit of writes for it.
void Journal::want_reclaim(State& state) {
    if (!directory_ || state.reclaim_wanted || state.disk_bytes <= limit_) return;
    // A journal of a few records (tests, tiny settings) is left to the compaction tick: there a
    // rewrite's new segment header alone would cost an admission.
    if (limit_ < reclaim_floor) return;
    const auto first = state.generation.upper_bound(0);
    const bool whole_segment = first != state.generation.end() && first->second.live == 0 &&
                               state.active && first->first < state.active->number();
    if (!whole_segment && movable_segments(state).empty() && !worth_rewriting(state)) return;
    state.reclaim_wanted = true;
    reclaim_wanted_.notify_one();
}

void Journal::run_maintainer() {
    auto& state = *state_;
    std::unique_lock lock(state_mutex_);
    while (true) {
        // Reclaim counts what each segment holds: not before every record is loaded.
        reclaim_wanted_.wait(lock, [&] {
            return state.stopping || (state.reclaim_wanted && state.loaded());
        });
        if (state.stopping) return;
        lock.unlock();
        bool failed = false, progress = false;
        try {
            progress = reclaim();
        } catch (const std::exception& error) {
            logger()->warn("Audit journal reclaim failed: {}", error.what());
            failed = true;
        }
        lock.lock();
        // Nothing reclaimed yet (a segment waits for the flush of frames that could restore a
        // record into it): rest a moment rather than turn again at once.
        if (failed || !progress) {
            reclaim_wanted_.wait_for(lock, failed ? reclaim_backoff : reclaim_rest,
                                     [&] { return state.stopping; });
        }
        state.reclaim_wanted = false;
        want_reclaim(state);
        reclaim_done_.notify_all();
    }
}

void Journal::await_reclaim() const {
    const auto& state = *state_;
    std::unique_lock lock(state_mutex_);
    reclaim_done_.wait(lock, [&] { return !state.reclaim_wanted || state.stopping; });
}

// Drops the whole segments that hold nothing retained; moves the records of changes out of the
// oldest segments that hold nothing else and drops those once the moved frames are durable; then
// rewrites the journal when evicted frames inside the remaining segments still make up a quarter
// of the limit.
bool Journal::reclaim() {
    std::lock_guard compaction(compaction_mutex_);
    bool progress = drop_segments();
    if (move_changes()) {
        flush();
        drop_segments();
        progress = true;
    }
    {
        std::lock_guard lock(state_mutex_);
        if (!worth_rewriting(*state_)) return progress;
    }
    rewrite(kNoTime);  // drops nothing by age: only what eviction already took out
    return true;
}

// Writes the records of the segments movable_segments chose to the active segment again, under
// their own sequences, as the writer writes appends. The next opening replays the moved frame
// after the first, so either is enough; the checkpoint names the next sequence first, since the
// last segment may then hold only moved frames, whose sequences are not the newest.
bool Journal::move_changes() {
    std::uint64_t first = 0, next_sequence = 0;
    // The frames of the records to move, encoded before the locks are taken: reading their
    // payloads takes longest, and meanwhile no append, post or admission waits.
    struct Encoded {
        StoredPtr record;
        std::string frame;
        std::size_t at = 0;  // of the payload in the frame
        void encode(StoredPtr from, std::string_view payload) {
            record = std::move(from);
            frame = encode_frame(put_body(record->head(), payload, &at));
            at += kFrameOverhead;
        }
    };
    std::unordered_map<std::uint64_t, Encoded> encoded;
    std::vector<std::uint64_t> encoded_segments;
    {
        std::lock_guard lock(state_mutex_);
        const auto& state = *state_;
        encoded_segments = movable_segments(state);
        if (encoded_segments.empty()) return false;
        first = state.generation.upper_bound(0)->first;
        next_sequence = state.next_sequence;
        for (auto number : encoded_segments) {
            for (auto sequence : state.generation.at(number).changes) {
                if (auto record = state.at(sequence)) encoded[sequence].record = std::move(record);
            }
        }
    }
    std::uint64_t held = 0;
    for (auto& [sequence, frame] : encoded) {
        frame.encode(frame.record, frame.record->payload_text());
        held += frame.frame.size();
    }
    clients::catalog::DiskSnapshotStore checkpoint(*directory_ / "checkpoint.json",
                                                   account_ + "/audit-checkpoint", nullptr);
    checkpoint.save(nlohmann::json{{"activeSegment", first}, {"nextSequence", next_sequence}});

    // The moved frames take room on disk before the segments they leave are dropped; changes
    // go on being admitted meanwhile within what is left.
    const CreditHold hold(*this, held);
    std::lock_guard commit(commit_mutex_);
    std::unique_lock lock(state_mutex_);
    close_direct();  // the moved frames are written as the queued path writes
    auto& state = *state_;
    auto& staged = *staged_;
    // Chosen again: the state may have moved on while the checkpoint was saved. Only segments
    // encoded above move now (others that became movable meanwhile wait for the next turn), so
    // that no payload is read while appends wait.
    const auto chosen = movable_segments(state);
    if (chosen.empty() || state.generation.upper_bound(0)->first < first) return false;
    std::set<std::uint64_t> sequences;
    for (auto number : chosen) {
        if (!std::binary_search(encoded_segments.begin(), encoded_segments.end(), number)) break;
        const auto& changes = state.generation.at(number).changes;
        sequences.insert(changes.begin(), changes.end());
    }
    if (sequences.empty()) return false;
    Pending carrier;  // the moved frames answer to no caller
    std::vector<StoredPtr> moving;
    // The frames left behind count as evicted ones until their segment is dropped.
    const auto write_moved = [&] {
        write_staged(lock, staged);
        if (carrier.error) throw *carrier.error;
        for (const auto& record : moving) {
            state.bytes -= std::min<std::uint64_t>(state.bytes, record->frame_cost());
            if (auto use = state.generation.find(State::segment_of(*record));
                use != state.generation.end()) {
                use->second.evicted += record->frame_cost();
            }
        }
        moving.clear();
    };
    for (auto sequence : sequences) {
        auto record = state.at(sequence);
        if (!record) continue;
        if (roll_due()) {
            write_moved();
            roll(lock);
        }
        // A record that changed since it was encoded is encoded again here: with the payload
        // read above when only its receipts changed, else read again.
        auto& encoding = encoded[sequence];
        if (encoding.record != record) {
            if (encoding.record && encoding.record->shares_frame(*record)) {
                const auto payload =
                    std::string_view(encoding.frame).substr(encoding.at, record->payload_bytes());
                encoding.encode(record, std::string(payload));
            } else {
                encoding.encode(record, record->payload_text());
            }
        }
        const auto cost = static_cast<std::uint32_t>(encoding.frame.size());
        // A frame that grew past the room held for the move (receipts added to its record) is
        // left for the next turn.
        if (cost > held) continue;
        held -= cost;
        StoredRecord::Place place{state.active,
                                  state.active_length + staged.buffer.size() + encoding.at,
                                  static_cast<std::uint32_t>(record->payload_bytes()),
                                  {}};
        staged.buffer += encoding.frame;
        staged.bytes += cost;
        staged.items.push_back({&carrier, record->moved(std::move(place), cost, state.written + 1), cost});
        moving.push_back(std::move(record));
    }
    write_moved();
    return true;
}

// Retires the oldest segments of the generation that no retained record's Put frame lies in,
// without rewriting anything: the checkpoint names the first segment kept, then the files go.
// Replaying the kept segments gives the same records: a receipt whose record was in a dropped
// segment names a record that is gone in memory as well. Segments that a frame awaiting its
// flush would restore a record into are kept, and so is the active segment.
bool Journal::drop_segments() {
    std::vector<std::uint64_t> dropped;
    std::uint64_t keep = 0, next_sequence = 0;
    bool name_pending = false;
    {
        std::lock_guard lock(state_mutex_);
        const auto& state = *state_;
        if (!directory_ || state.rewrite_wanted || !state.active) return false;
        if (auto unknown = state.generation.find(0);
            unknown != state.generation.end() && unknown->second.live > 0) {
            return false;  // records of another layout: only a rewrite knows where they lie
        }
        std::uint64_t pinned = state.active->number();
        // A retiring segment's frames may yet be taken back: it stays until they are durable.
        if (!state.retiring.empty()) pinned = std::min(pinned, state.retiring.front().segment->number());
        for (const auto& undo : state.unflushed) {
            if (undo.before) pinned = std::min(pinned, State::segment_of(*undo.before));
        }
        for (auto it = state.generation.upper_bound(0); it != state.generation.end(); ++it) {
            if (it->second.live > 0 || it->first >= pinned) {
                keep = it->first;
                break;
            }
            dropped.push_back(it->first);
        }
        if (dropped.empty() || keep == 0) return false;
        next_sequence = state.next_sequence;
        name_pending = state.unnamed != nullptr;
    }
    // The checkpoint may name the segment a roll has just named: that name is made durable first.
    if (name_pending && !clients::catalog::sync_directory(*directory_)) throw storage_failure();
    clients::catalog::DiskSnapshotStore checkpoint(*directory_ / "checkpoint.json",
                                                   account_ + "/audit-checkpoint", nullptr);
    checkpoint.save(nlohmann::json{{"activeSegment", keep}, {"nextSequence", next_sequence}});
    // From here on the next opening reads from `keep`.
    {
        std::lock_guard lock(state_mutex_);
        auto& state = *state_;
        std::uint64_t reclaimed = 0;
        for (auto number : dropped) {
            auto node = state.generation.extract(number);
            if (node.empty()) continue;
            const auto& use = node.mapped();
            reclaimed += use.bytes;
            state.bytes -= std::min(state.bytes, use.bytes - std::min(use.bytes, use.evicted));
        }
        state.disk_bytes -= std::min(state.disk_bytes, reclaimed);
        state.bytes_after_rewrite -= std::min(state.bytes_after_rewrite, reclaimed);
    }
    bool removed_all = true;
    for (auto number : dropped) {
        const auto path = segment_path(number);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) removed_all = false;
    }
    if (!removed_all || !clients::catalog::sync_directory(*directory_)) throw storage_failure();
    return true;
}

}  // namespace quoravin::services::observability::journal
