// Posts their callers write themselves: a reservation of the frame's place and sequence, its
// copy to that place with no lock held, the commit mark over copied frames, their write to the
// file by the first caller to find it behind, and their absorption into the state by whoever
// holds the state lock next.
#include <fmt/format.h>
#include <linux/futex.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "services/observability/journal/internal.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/journal/state.hpp"

namespace quoravin::services::observability::journal {

namespace {

// How many posts waiting for the way to open an opening wakes, and each post woken then.
constexpr int kRelayedReopens = 2;
// How many records eviction let go of an absorb gathers before it hands them to the reaper.
constexpr std::size_t kReleasedRun = 64;
// What a posting thread keeps of its frame copy's room between posts.
constexpr std::size_t kKeptFrameBytes = 65'536;

std::size_t digits(std::uint64_t value) {
    std::size_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

}  // namespace

std::optional<Journal::DirectPlace> Journal::reserve_direct(std::uint64_t cost, bool numbered) {
    auto& direct = *direct_;
    std::lock_guard lock(direct.mutex);
    DirectPlace place;
    place.sequence = direct.next_sequence;
    place.cost = cost + (numbered ? digits(place.sequence) : 0);
    const bool fits = direct.open && place.cost <= kDirectFrameBound && place.cost <= direct.room &&
                      direct.end + place.cost <= kSegmentRollBytes &&
                      direct.end + place.cost - direct.filed_end.load() <= kDirectWindow &&
                      direct.reserved - direct.absorbed.load() < Direct::kSlots;
    if (!fits) return std::nullopt;
    if (numbered) ++direct.next_sequence;
    if (!direct.roll_claimed && direct.end + place.cost >= kSegmentRollBytes - kRollAhead) {
        direct.roll_claimed = true;
        place.rolls = true;
    }
    place.offset = direct.end;
    direct.end += place.cost;
    direct.room -= place.cost;
    place.reservation = direct.reserved++;
    direct.reserved_seen.store(direct.reserved);
    place.segment = direct.segment;
    return place;
}

bool Journal::post_direct(Pending& pending) {
    auto& direct = *direct_;
    if (!direct.maybe_open.load(std::memory_order_relaxed)) return false;
    auto& record = pending.record;
    RecordHead head{0,     std::move(record.id),      record.created_ms, std::move(record.kind),
                    false, std::move(record.receipts)};
    // The opening of sequence 0, one digit: the real one differs only in the digits.
    const auto tail = pending.text.size() + pending.closing.size();
    const auto reserved =
        reserve_direct(put_opening(head).size() - 1 + tail + kFrameOverhead, true);
    if (!reserved) {
        record.id = std::move(head.id);
        record.kind = std::move(head.kind);
        record.receipts = std::move(head.receipts);
        return false;
    }
    head.sequence = reserved->sequence;
    const auto opening = put_opening(head);
    std::string frame_header;
    append_frame_header(frame_header, static_cast<std::uint32_t>(reserved->cost - kFrameOverhead),
                        crc32_concat(crc32_of(opening), pending.tail_crc, tail));
    auto& slot = direct.slots[reserved->reservation % Direct::kSlots];
    slot.failed = kFrameOverhead + opening.size() + tail != reserved->cost;
    // The frame whole, which its caller may write itself (the ring's copy can be overwritten
    // once `filed` passed it).
    thread_local std::string frame;
    frame.clear();
    if (slot.failed) {
        // Its place in the file must not take the ring's older bytes.
        frame = filler_frame(reserved->cost);
    } else {
        frame.reserve(reserved->cost);
        for (std::string_view part :
             {std::string_view(frame_header), std::string_view(opening),
              std::string_view(pending.text), std::string_view(pending.closing)}) {
            frame.append(part);
        }
    }
    stage_direct(reserved->offset, frame);
    slot.place = {reserved->segment,
                  reserved->offset + kFrameOverhead + opening.size(),
                  static_cast<std::uint32_t>(pending.text.size()),
                  {}};
    slot.segment = reserved->segment;
    slot.offset = reserved->offset;
    slot.cost = reserved->cost;
    slot.head = std::move(head);
    slot.event_time = pending.event_time;
    slot.refused = pending.refused;
    slot.receipts.clear();
    const auto marked = mark_direct_written(reserved->reservation);
    file_direct(*reserved, marked, slot.failed ? std::string_view() : std::string_view(frame));
    // A thread keeps room for a frame of the usual size, not for the largest it ever posted.
    if (frame.capacity() > kKeptFrameBytes) std::string().swap(frame);
    finish_direct(*reserved);
    return true;
}

bool Journal::receipts_direct(std::span<Pending> pendings) {
    auto& direct = *direct_;
    if (pendings.empty() || !direct.maybe_open.load(std::memory_order_relaxed)) return false;
    std::uint64_t cost = 0;
    for (const auto& pending : pendings) cost += pending.text.size() + kFrameOverhead;
    const auto reserved = reserve_direct(cost, false);
    if (!reserved) return false;
    auto& slot = direct.slots[reserved->reservation % Direct::kSlots];
    slot.receipts.clear();
    slot.receipt_costs.clear();
    auto at = reserved->offset;
    for (auto& pending : pendings) {
        std::string frame_header;
        append_frame_header(frame_header, static_cast<std::uint32_t>(pending.text.size()),
                            pending.tail_crc);
        stage_direct(at, frame_header);
        stage_direct(at + kFrameOverhead, pending.text);
        at += kFrameOverhead + pending.text.size();
        slot.receipts.emplace_back(std::move(pending.id), std::move(pending.receipt));
        slot.receipt_costs.push_back(
            static_cast<std::uint32_t>(pending.text.size() + kFrameOverhead));
    }
    slot.failed = false;
    slot.segment = reserved->segment;
    slot.offset = reserved->offset;
    slot.cost = reserved->cost;
    slot.head = {};
    slot.place = {};
    const auto marked = mark_direct_written(reserved->reservation);
    file_direct(*reserved, marked, {});
    const bool failed = direct.any_failed.load() && direct_failed(reserved->offset, reserved->cost);
    finish_direct(*reserved);
    for (auto& pending : pendings) {
        pending.committed = true;
        if (failed) pending.error = storage_failure();
    }
    return true;
}

void Journal::stage_direct(std::uint64_t offset, std::string_view bytes) {
    auto* ring = direct_->ring.get();
    const auto at = offset % Direct::kRing;
    const auto first = std::min<std::uint64_t>(bytes.size(), Direct::kRing - at);
    std::memcpy(ring + at, bytes.data(), first);
    std::memcpy(ring, bytes.data() + first, bytes.size() - first);
}

// The caller that moved the mark over other callers' frames answers for them too: its own frame
// may be in the file already, written by a caller who read the mark between its moves, while the
// callers of those frames left them to the next write, and no caller may come after them.
void Journal::file_direct(const DirectPlace& place, std::uint64_t marked, std::string_view frame) {
    auto& direct = *direct_;
    const auto reservation = place.reservation;
    auto& own = direct.slots[reservation % Direct::kSlots];
    bool wrote_own = false;
    while (direct.filed.load() < marked) {
        if (file_written() && direct.filed.load() >= marked) break;
        // Its frame is in the file, by its own write or another's: whoever holds `filing` now
        // reads the mark after this caller's moves of it once its write is made, and moves
        // `filed` over the rest or leaves them to the caller of the first (file_written), so
        // this caller need not wait for it.
        if (wrote_own || direct.filed.load() > reservation) {
            if (direct.filing.load()) return;
            continue;
        }
        // A write under way while few callers write alone: this caller writes its own frame
        // now rather than sleep until the next write (a sleep and its waking cost more than
        // the write while few callers post at once; many writing at once queue on the file's
        // lock). Counted in `alone` before it looks at `filed` again, so that shut_direct
        // waits for the write.
        if (!frame.empty() && direct.filing.load() &&
            direct.alone.load(std::memory_order_relaxed) < Direct::kAlone) {
            if (direct.alone.fetch_add(1) < Direct::kAlone && direct.filed.load() <= reservation) {
                // From the place, not the slot: the slot is let go of once `filed` passes it.
                wrote_own = files_->write_at(place.segment->fd(), frame, place.offset);
                if (wrote_own) own.own_write.store(reservation + 1);
            }
            direct.alone.fetch_sub(1);
            // Once: a failed write leaves the frame to the next combined write.
            frame = {};
            continue;
        }
        // Asleep while its frame waits for a write under way (whoever makes it wakes this
        // caller once it wrote its frame, or once the next write is this caller's to make), or
        // for the mark to pass it (the caller of the earlier frame then answers for both).
        // Neither: write. Never once its frame is in the file: no write to come wakes it then.
        // No spinning: a processor that spins here can be taken from a virtual machine, and
        // with it the caller whose write all wait for.
        const auto seen = own.wake.load();
        own.asleep.fetch_add(1);
        if (direct.filed.load() <= reservation &&
            (direct.filing.load() || direct.written.load() < marked)) {
            futex(own.wake, FUTEX_WAIT, seen);
        }
        own.asleep.fetch_sub(1);
    }
}

// Takes `filing` when it is free and writes what the mark passed since the last write, in one
// piece (two where it wraps around the ring), less the frames at its front that their callers
// wrote themselves, and moves `filed` over it; then wakes the callers whose frames it wrote and
// the first whose frame waits for the next write, to make it, or makes that write itself when
// that caller wrote its own frame and returned. A failed write fails every frame in it that
// its caller did not write, as the absorption learns from their slots and the callers of
// `receipts` from `failed`. Returns whether it held `filing`.
bool Journal::file_written() {
    auto& direct = *direct_;
    const auto wake = [&direct](std::uint64_t next) {
        // Every caller asleep on the slot: one whose frame is in the file already (the slot
        // taken again meanwhile) goes on, the others look again and sleep on.
        auto& slot = direct.slots[next % Direct::kSlots];
        if (slot.asleep.load() == 0) return;
        slot.wake.fetch_add(1);
        futex(slot.wake, FUTEX_WAKE, std::numeric_limits<int>::max());
    };
    bool held = false;
    while (!direct.filing.load(std::memory_order_relaxed) && !direct.filing.exchange(true)) {
        held = true;
        const auto mark = direct.written.load();
        const auto from = direct.filed.load();
        if (mark != from) {
            // Slots from `from` on stay until absorbed, which `filed` passes first.
            auto first = from;
            auto begin = direct.filed_end.load();
            while (first < mark &&
                   direct.slots[first % Direct::kSlots].own_write.load() == first + 1) {
                const auto& slot = direct.slots[first % Direct::kSlots];
                begin = slot.offset + slot.cost;
                ++first;
            }
            const auto& last = direct.slots[(mark - 1) % Direct::kSlots];
            const auto end = last.offset + last.cost;
            if (first < mark &&
                !write_ring(direct.slots[first % Direct::kSlots].segment->fd(), begin, end)) {
                for (auto next = first; next < mark; ++next) {
                    auto& slot = direct.slots[next % Direct::kSlots];
                    if (slot.own_write.load() != next + 1) slot.failed = true;
                }
                std::lock_guard lock(direct.failed_mutex);
                direct.failed.emplace_back(begin, end);
                direct.any_failed.store(true);
            }
            direct.filed_end.store(end);
            direct.filed.store(mark);
        }
        direct.filing.store(false);
        for (auto next = from; next < mark; ++next) wake(next);
        if (direct.written.load() <= mark) break;
        // The next write's caller: asleep, woken to make it; gone, having written its own
        // frame, so made here; or on its way, to find `filing` free.
        if (direct.slots[mark % Direct::kSlots].own_write.load() != mark + 1) {
            wake(mark);
            break;
        }
    }
    return held;
}

// Writes the segment bytes from `begin` to `end` from the ring, in one piece or two where they
// wrap around it.
bool Journal::write_ring(int fd, std::uint64_t begin, std::uint64_t end) {
    const auto* ring = direct_->ring.get();
    for (auto at = begin; at < end;) {
        const auto in_ring = at % Direct::kRing;
        const auto length = std::min(end - at, Direct::kRing - in_ring);
        if (!files_->write_at(fd, std::string_view(ring + in_ring, length), at)) return false;
        at += length;
    }
    return true;
}

bool Journal::direct_failed(std::uint64_t offset, std::uint64_t cost) {
    auto& direct = *direct_;
    std::lock_guard lock(direct.failed_mutex);
    return std::any_of(direct.failed.begin(), direct.failed.end(), [&](const auto& range) {
        return offset < range.second && range.first < offset + cost;
    });
}

// The first post after an absorb takes the frames into the state itself when the lock is free,
// else tells the flusher (which also looks on its own while posts come this way); so does a
// post that finds kAbsorbRun waiting. Either takes a chunk at most.
void Journal::finish_direct(const DirectPlace& place) {
    auto& direct = *direct_;
    const bool first = !direct.announced.exchange(true);
    const bool behind = direct.filed.load() - direct.absorbed.load() >= Direct::kAbsorbRun;
    if ((first || behind) && state_mutex_.try_lock()) {
        std::lock_guard lock(state_mutex_, std::adopt_lock);
        absorb_direct(Direct::kAbsorbChunk);
    } else if (first) {
        flush_wanted_.notify_one();
    }
    if (place.rolls) roll_ahead();
}

void Journal::take_direct() const {
    if (!direct_) return;
    await_all_written(direct_->filed, direct_->reserved_seen.load());
    // Taking them in now changes nothing a reader could tell from their having been taken in
    // when written. A chunk at a turn of the lock, so that posts' absorbs and commits get in
    // between.
    const auto filed = direct_->filed.load();
    while (direct_->absorbed.load() < filed) {
        std::lock_guard lock(state_mutex_);
        const_cast<Journal*>(this)->absorb_direct(Direct::kAbsorbChunk);
    }
}

void Journal::absorb_direct_in_chunks(std::unique_lock<std::mutex>& lock) {
    const auto filed = direct_->filed.load();
    while (true) {
        absorb_direct(Direct::kAbsorbChunk);
        if (direct_->absorbed.load() >= filed) return;
        lock.unlock();
        lock.lock();
    }
}

// The roll a post past kRollAhead claimed. The commit lock first, as a commit takes it (the
// staging buffer stays empty meanwhile); then what the posts wrote so far is taken in while
// they go on, so that the posts' way is closed only for the roll and the few frames written
// meanwhile.
void Journal::roll_ahead() {
    std::lock_guard commit_lock(commit_mutex_);
    // Ended after the lock is released, as a commit's.
    std::optional<Direct::Passing> passing;
    std::unique_lock lock(state_mutex_);
    auto& state = *state_;
    auto& direct = *direct_;
    for (int chunk = 0;
         chunk < 4 && direct.filed.load() - direct.absorbed.load() > Direct::kAbsorbRun; ++chunk) {
        absorb_direct(Direct::kAbsorbChunk);
    }
    // Without a spare the roll would make the segment here, flushes and all, while posts wait:
    // the roll is left to the write that finds the segment full.
    if (state.spare < 0 || !state.active || state.stopping || !state.loaded()) return;
    {
        std::lock_guard direct_lock(direct.mutex);
        // Another roll came first (a commit's, or one claimed in the segment before).
        if (direct.open &&
            (direct.segment != state.active || direct.end < kSegmentRollBytes - kRollAhead)) {
            return;
        }
        // Closed by a commit: the next post past kRollAhead claims the roll again.
        if (!direct.open) {
            direct.roll_claimed = false;
            return;
        }
    }
    passing.emplace(&direct);
    close_direct();
    const auto left = state.active;
    const auto left_length = state.active_length;
    bool rolled = false;
    try {
        roll(lock);
        rolled = true;
    } catch (const AwsError& error) {
        // Nothing is lost: the frames go on into the active segment.
        logger()->warn("Audit journal segment roll failed: {}", error.what());
    }
    open_direct();
    direct.note_room(direct_room(state), false);
    // The zeros of a filled spare past the segment's last frame, with posts going on (an
    // opening after a kill cuts them too).
    if (rolled) cut_zeros(left->fd(), left_length);
}

// A commit that finds the posts' way closed already (an intent held, no room) marks nothing: it
// will not open it at its end, so posts do not wait for it.
Direct::Passing::Passing(Direct* direct)
    : direct_(direct && direct->maybe_open.load() ? direct : nullptr) {
    if (direct_) direct_->passing.fetch_add(1);
}

// Wakes a few of the posts waiting for the way to open; each of them wakes a few more (see
// await_reopened), so that a commit, whose end every change waits for, makes a bounded number
// of wake-ups however many posts waited.
Direct::Passing::~Passing() {
    if (!direct_) return;
    direct_->passing.fetch_sub(1);
    direct_->reopened.fetch_add(1);
    if (direct_->reopen_waiters.load() > 0) futex(direct_->reopened, FUTEX_WAKE, kRelayedReopens);
}

void Direct::note_room(std::uint64_t room, bool receipts) {
    room_seen.store(room, std::memory_order_relaxed);
    if (receipts) {
        receipt_ns.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
    }
}

bool Journal::await_reopened() const {
    auto& direct = *direct_;
    if (direct.passing.load() == 0) return false;
    const auto seen = direct.reopened.load();
    // Counted before the last look, so that a commit ending in between either is seen to have
    // ended or sees the waiter.
    direct.reopen_waiters.fetch_add(1);
    if (direct.passing.load() > 0) futex_wait_for(direct.reopened, seen, kReopenWait);
    // Woken by an opening (not by the wait's end): the next few waiters are this post's to wake.
    if (direct.reopen_waiters.fetch_sub(1) > 1 && direct.reopened.load() != seen) {
        futex(direct.reopened, FUTEX_WAKE, kRelayedReopens);
    }
    return true;
}

std::chrono::nanoseconds pace_delay(std::uint64_t room, std::uint64_t limit,
                                    std::chrono::nanoseconds since_receipt) {
    const auto margin = limit / 4;
    if (room >= margin || since_receipt > kPaceAfterReceipt) return {};
    const auto most = std::chrono::duration_cast<std::chrono::nanoseconds>(kPaceMost).count();
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(most) * static_cast<double>(margin - room) /
                                  static_cast<double>(margin)));
}

void Journal::pace_post() const {
    const auto& direct = *direct_;
    const auto room = direct.room_seen.load(std::memory_order_relaxed);
    if (room >= limit_ / 4) return;
    const auto receipt = direct.receipt_ns.load(std::memory_order_relaxed);
    if (receipt == std::numeric_limits<std::int64_t>::min()) return;
    const auto since = std::chrono::nanoseconds(
        std::chrono::steady_clock::now().time_since_epoch().count() - receipt);
    const auto delay = pace_delay(room, limit_, since);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

std::uint64_t Journal::mark_direct_written(std::uint64_t reservation) {
    auto& direct = *direct_;
    direct.slots[reservation % Direct::kSlots].done.store(reservation + 1);
    auto marked = reservation + 1;
    auto mark = direct.written.load();
    while (true) {
        // A slot is reused only once absorbed, which the mark passes first.
        auto& slot = direct.slots[mark % Direct::kSlots];
        if (slot.done.load() != mark + 1) break;
        if (direct.written.compare_exchange_strong(mark, mark + 1)) {
            ++mark;
            marked = std::max(marked, mark);
        }
    }
    return marked;
}

// Under the state lock. The written frames follow each other from the state's end of the active
// segment; each is taken as the writer takes a staged one (one write ticket for all), evicting
// history for it. A record whose id is held already is idempotent there: its frame is counted
// as evicted at once (an opening skips it alike), as is a filler.
void Journal::absorb_direct(std::uint64_t at_most) {
    auto& direct = *direct_;
    auto& state = *state_;
    auto next = direct.absorbed.load();
    const auto mark = std::min(direct.filed.load(), saturating_add(next, at_most));
    direct.announced.store(false);
    if (next == mark) return;
    bool receipts = false;
    const bool was_clean = !state.dirty && state.retiring.empty();
    std::uint64_t ticket = 0, refused = 0;
    const char* refused_text = nullptr;
    // Frame bytes at the end of the active segment.
    const auto take = [&](std::uint64_t cost) -> SegmentUse& {
        if (!state.dirty) state.dirty = {state.active, state.active_length, state.active_length};
        if (ticket == 0) ticket = ++state.written;
        direct.moved = true;
        state.active_length += cost;
        state.dirty.end = state.active_length;
        state.disk_bytes += cost;
        auto& use = state.generation[state.active->number()];
        use.bytes += cost;
        return use;
    };
    for (; next < mark; ++next) {
        auto& slot = direct.slots[next % Direct::kSlots];
        if (slot.segment != state.active || slot.offset != state.active_length) {
            direct.absorbed.store(next);
            drop_direct_after(next);
            next = direct.absorbed.load();
            break;
        }
        // Frames whose write failed become a filler, so that the frames after them (answered)
        // stay readable; when that fails too, they and every frame after them are taken back.
        if (slot.failed) {
            if (!files_->write_at(state.active->fd(), filler_frame(slot.cost), slot.offset)) {
                direct.absorbed.store(next);
                drop_direct_after(next);
                next = direct.absorbed.load();
                break;
            }
            state.disk_failures += slot.frames();
            logger()->error("Audit journal write failed; frames taken back={} records={}",
                            slot.frames(), slot.first_id());
            take(slot.cost).evicted += slot.cost;
            state.next_sequence = std::max(state.next_sequence, slot.head.sequence + 1);
        } else if (!slot.receipts.empty()) {
            receipts = true;
            // A receipt's frame may lengthen a record that changes keep room beside.
            debit_change_credit(slot.cost);
            // A receipt can change what fits.
            quick_refusals_left_.store(0, std::memory_order_relaxed);
            for (std::size_t i = 0; i < slot.receipts.size(); ++i) {
                const auto cost = slot.receipt_costs[i];
                take(cost);
                // The room the reservation took from guarantees the fit; eviction runs as the
                // queued path's would.
                (void)make_room(state, 0, cost, false, false);
                state.bytes += cost;
                auto [before, after] =
                    state.apply_receipt(slot.receipts[i].first, slot.receipts[i].second);
                if (after) {
                    state.released.push_back(before);
                    state.unflushed.push_back({ticket, after->sequence(), before, after, cost});
                } else {
                    state.unflushed.push_back({ticket, 0, nullptr, nullptr, cost});
                }
            }
        } else {
            auto& use = take(slot.cost);
            const auto sequence = slot.head.sequence;
            state.next_sequence = std::max(state.next_sequence, sequence + 1);
            const bool held = state.find(slot.head.id) != nullptr;
            if (held || make_room(state, 0, slot.cost, true, false) != Room::fits) {
                if (!held) {
                    ++state.rejected_admissions;
                    ++refused;
                    refused_text = slot.refused;
                }
                use.evicted += slot.cost;
            } else {
                state.bytes += slot.cost;
                auto stored = std::make_shared<const StoredRecord>(
                    std::move(slot.head), std::move(slot.place),
                    static_cast<std::uint32_t>(slot.cost), slot.event_time, ticket, false);
                state.unflushed.push_back({ticket, sequence, nullptr, stored, slot.cost});
                state.store(std::move(stored));
            }
        }
        slot.clear();
    }
    direct.absorbed.store(next);
    // What posts may still take, counted again now that the state holds what they wrote (and
    // what receipts made evictable): less what is reserved past it.
    {
        // Under the credit's lock: no change reserves between the look and the posts' room.
        std::lock_guard credit(credit_.mutex);
        auto room = direct_room(state);
        {
            std::lock_guard lock(direct.mutex);
            if (direct.open && direct.segment == state.active &&
                direct.end >= state.active_length) {
                const auto outstanding = direct.end - state.active_length;
                direct.room = room - std::min(room, outstanding);
                room = direct.room;
            }
        }
        direct.note_room(room, receipts);
    }
    publish_change_credit(state);
    if (was_clean && state.dirty) flush_wanted_.notify_one();
    want_reclaim(state);
    // What eviction and receipts let go of goes to the reaper, as the writer's does (no commit
    // may come to take it while every post comes this way).
    if (state.released.size() >= kReleasedRun && reaper_.joinable()) {
        {
            std::lock_guard lock(reap_mutex_);
            std::move(state.released.begin(), state.released.end(),
                      std::back_inserter(reap_records_));
        }
        state.released.clear();
        reap_wanted_.notify_one();
    }
    if (refused > 0) log_refusals(refused_text, "AuditCapacityExceeded", refused);
}

// Under the state lock: the frame of `reservation` failed, or does not follow the state's end of
// the active segment. It and every frame reserved after it are taken back, as a failed flush
// takes back what it covered: the segment is cut before it, and posts queue until the next
// write lets them in again.
void Journal::drop_direct_after(std::uint64_t reservation) {
    auto& direct = *direct_;
    auto& state = *state_;
    const auto reserved = shut_direct();
    std::vector<std::string> ids;
    std::uint64_t frames = 0;
    for (auto next = reservation; next < reserved; ++next) {
        auto& slot = direct.slots[next % Direct::kSlots];
        if (ids.size() < 16) ids.push_back(slot.first_id());
        frames += slot.frames();
        slot.clear();
    }
    state.disk_failures += frames;
    logger()->error("Audit journal write failed; frames taken back={} records={}", frames,
                    fmt::join(ids, ","));
    if (state.active) {
        if (::ftruncate(state.active->fd(), static_cast<off_t>(state.active_length)) == 0) {
            (void)::lseek(state.active->fd(), static_cast<off_t>(state.active_length), SEEK_SET);
        } else {
            state.active.reset();  // the next frame starts a new segment
            state.rewrite_wanted = true;
        }
    }
    direct.absorbed.store(reserved);
}

std::uint64_t Journal::shut_direct() {
    auto& direct = *direct_;
    std::uint64_t reserved = 0;
    {
        std::lock_guard lock(direct.mutex);
        direct.open = false;
        direct.maybe_open.store(false);
        reserved = direct.reserved;
    }
    await_all_written(direct.filed, reserved);
    // And for the callers writing their own frames (written again by then).
    await_none(direct.alone);
    return reserved;
}

void Journal::close_direct() {
    if (!direct_) return;
    auto& direct = *direct_;
    if (direct.absorbed.load() != shut_direct()) absorb_direct();
    // The queued path writes at the file's position, which the posts did not move.
    auto& state = *state_;
    if (std::exchange(direct.moved, false) && state.active) {
        (void)::lseek(state.active->fd(), static_cast<off_t>(state.active_length), SEEK_SET);
    }
}

std::uint64_t Journal::direct_room(const State& state) const {
    // The rooms reserved for the records of changes count as taken.
    const auto reserved = state.reserved.load();
    const auto kept =
        saturating_add(state.bytes - std::min(state.bytes, state.history_bytes), reserved);
    const auto by_limit = limit_ > kept ? limit_ - kept : 0;
    const auto bound = saturating_add(limit_, limit_);
    const auto on_disk = saturating_add(state.disk_bytes, reserved);
    const auto by_disk = bound > on_disk ? bound - on_disk : 0;
    return std::min(by_limit, by_disk);
}

// Under the state lock, with every post absorbed (close_direct): lets posts in while the journal
// is loaded and running, no intent is retained (its completion must replace it in place) and
// the active segment takes more frames.
void Journal::open_direct() {
    if (!direct_) return;
    auto& state = *state_;
    if (!state.loaded() || state.stopping || !state.active || state.intents > 0 || roll_due() ||
        state.rewrite_wanted) {
        return;
    }
    std::lock_guard credit(credit_.mutex);  // as absorb_direct
    const auto room = direct_room(state);
    if (room < kDirectFrameBound) return;
    auto& direct = *direct_;
    std::lock_guard lock(direct.mutex);
    if (direct.reserved != direct.absorbed.load()) return;
    // A new segment takes a roll claim of its own.
    if (direct.segment != state.active) direct.roll_claimed = false;
    direct.segment = state.active;
    direct.end = state.active_length;
    direct.next_sequence = state.next_sequence;
    direct.room = room;
    direct.filed_end.store(state.active_length);
    if (direct.any_failed.exchange(false)) {
        std::lock_guard failed_lock(direct.failed_mutex);
        direct.failed.clear();
    }
    direct.open = true;
    direct.maybe_open.store(true);
}

}  // namespace quoravin::services::observability::journal
