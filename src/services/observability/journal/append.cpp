// Admission of records and receipts: the hand-off to the writer thread, which writes the frames
// of every queued call in one write, eviction at the byte limit, and the flusher that makes
// written frames durable and takes back the ones whose flush failed.
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/futex.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "clients/catalog/files.hpp"
#include "clients/write_all.hpp"
#include "services/observability/journal/internal.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/journal/state.hpp"

namespace quoravin::services::observability::journal {

namespace {

// How long the flusher lets written frames gather before one flush covers them all; well inside
// kFlushDelay, so that a frame is durable at most that long after it was written.
constexpr std::chrono::milliseconds flush_gather{10};
// How often the flusher looks for posts their callers wrote while they may come that way (one
// of them tells it too): with the gather, well inside kFlushDelay.
constexpr std::chrono::milliseconds direct_look{50};
// Failed ticket ranges kept for writers that wait for durability.
constexpr std::size_t failed_ranges_kept = 64;
// How long the preparer rests after it failed to make the spare segment.
constexpr std::chrono::seconds spare_backoff{1};

// How many posts callers refuse on the writer's word before the writer looks again.
constexpr std::int64_t kQuickRefusals = 512;

// How many released records a caller committing its own frames frees itself (see commit).
constexpr std::size_t kFreedByCaller = 32;
// How many written posted calls the writer gathers before it hands them to the reaper.
constexpr std::size_t kPostedRun = 64;

AwsError capacity_exceeded() {
    return AwsError("AuditCapacityExceeded", "Audit journal byte limit reached", 503);
}

std::string header_frame(const std::string& account) {
    return encode_frame(encode_frame_body(HeaderFrame{1, account}));
}

// The bells are plain futex words: a caller sleeps until the word moves on from what it saw,
// with no spinning or yielding first (the callers of a batch would only take the processor from
// the writer). How many of a finished batch's sleepers the writer wakes, and how many more each
// caller woken wakes in turn (see await_batch): waking them all at once cost the writer most of
// its time at 64 callers.
constexpr int kWriterWakes = 8;
constexpr int kRelayedWakes = 4;

}  // namespace

void Journal::append(Record record) {
    auto text = payload_text(record.payload);
    append(std::move(record), std::move(text));
}

void Journal::append(Record record, std::string text) {
    const auto event_time = event_time_ms(record.payload);
    record.changed_state = record.changed_state || changed_state(record.kind, record.payload);
    append(std::move(record), std::move(text), event_time);
}

// An append's payload text, event time, Put closing and their checksum, made by the caller's own
// thread.
void Journal::prepare_append(Pending& pending, Record record, std::string text,
                             std::optional<std::int64_t> event_time) {
    pending.record = std::move(record);
    pending.text = std::move(text);
    pending.event_time = event_time;
    pending.closing = put_closing(pending.record.intent, pending.record.receipts);
    pending.tail_crc = crc32_continue(crc32_of(pending.text), pending.closing);
}

void Journal::append(Record record, std::string text, std::optional<std::int64_t> event_time) {
    append(std::move(record), std::move(text), event_time, ChangeRoom{});
}

void Journal::append(Record record, std::string text, std::optional<std::int64_t> event_time,
                     ChangeRoom room) {
    Pending pending;
    prepare_append(pending, std::move(record), std::move(text), event_time);
    if (room.journal_ == this && pending.record.changed_state) pending.reserved = room.cost_;
    const bool durable = pending.record.intent;
    try {
        submit_append(pending, durable || pending.record.changed_state);
    } catch (...) {
        // A frame that took the room and then failed leaves nothing to let go of.
        if (pending.reserved == 0) room.cost_ = 0;
        throw;
    }
    if (pending.reserved == 0) room.cost_ = 0;
    if (durable && pending.ticket != 0) {
        std::unique_lock lock(state_mutex_);
        wait_durable(lock, pending.ticket);
    }
}

ChangeRoom& ChangeRoom::operator=(ChangeRoom&& other) noexcept {
    if (this != &other) {
        release();
        journal_ = std::exchange(other.journal_, nullptr);
        cost_ = std::exchange(other.cost_, 0);
    }
    return *this;
}

void ChangeRoom::release() {
    if (journal_ && cost_ > 0) journal_->release_change(cost_);
    journal_ = nullptr;
    cost_ = 0;
}

void Journal::release_change(std::uint64_t cost) {
    {
        // The room goes back to the credit at once: no state lock on a failed change's way.
        std::lock_guard credit(credit_.mutex);
        const auto held = std::min(state_->reserved.load(), cost);
        state_->reserved -= held;
        credit_.room += static_cast<std::int64_t>(held);
    }
    // What posts were refused on the writer's word may fit now.
    quick_refusals_left_.store(0, std::memory_order_relaxed);
}

void Journal::log_refusal(const char* refused, const std::optional<AwsError>& error) {
    if (error) log_refusal(refused, error->code);
}

void Journal::log_refusal(const char* refused, std::string_view code) {
    log_refusals(refused, code, 1);
}

Journal::RefusalLine& Journal::refusal_line(const char* refused) {
    for (std::size_t i = 0; i < refusal_keys_.size(); ++i) {
        if (refusal_keys_[i].load(std::memory_order_acquire) == refused) {
            return *refusal_key_lines_[i].load(std::memory_order_relaxed);
        }
    }
    std::lock_guard lock(refusal_mutex_);
    auto& line = refusal_lines_.try_emplace(std::string(refused)).first->second;
    // The address is remembered while there is room; further texts take the lock each time.
    for (std::size_t i = 0; i < refusal_keys_.size(); ++i) {
        const auto* key = refusal_keys_[i].load(std::memory_order_relaxed);
        if (key == refused) break;
        if (key == nullptr) {
            refusal_key_lines_[i].store(&line, std::memory_order_relaxed);
            refusal_keys_[i].store(refused, std::memory_order_release);
            break;
        }
    }
    return line;
}

void Journal::log_refusals(const char* refused, std::string_view code, std::uint64_t count) {
    if (count == 0) return;
    auto& line = refusal_line(refused);
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    auto next = line.next_ns.load(std::memory_order_relaxed);
    if (now < next || !line.next_ns.compare_exchange_strong(
                          next, now + std::chrono::nanoseconds(std::chrono::seconds(1)).count())) {
        line.unlogged.fetch_add(count, std::memory_order_relaxed);
        return;
    }
    // This line stands for the first of them; the others wait for the next.
    const auto unlogged = line.unlogged.exchange(count - 1, std::memory_order_relaxed);
    if (unlogged == 0) {
        logger()->warn("{} code={}", refused, code);
    } else {
        logger()->warn("{} code={} repeated={}", refused, code, unlogged);
    }
}

void Journal::post(Record record, std::string text, std::optional<std::int64_t> event_time,
                   const char* refused) {
    // The record of a change is admitted as an append is, its refusal known to this thread.
    if (record.intent || record.changed_state || !writer_.joinable()) {
        try {
            append(std::move(record), std::move(text), event_time);
        } catch (const AwsError& error) {
            log_refusal(refused, error);
        }
        return;
    }
    auto pending = std::make_unique<Pending>();
    prepare_append(*pending, std::move(record), std::move(text), event_time);
    pending->refused = refused;
    if (direct_ && pending->record.kind == "audit") pace_post();
    if (!pending->record.changed_state &&
        quick_refusals_left_.load(std::memory_order_relaxed) > 0) {
        const auto& r = pending->record;
        const auto least = put_opening_floor(r.id, r.created_ms, r.kind) + pending->text.size() +
                           pending->closing.size() + kFrameOverhead;
        if (least > room_left_.load(std::memory_order_relaxed) &&
            quick_refusals_left_.fetch_sub(1, std::memory_order_relaxed) > 0) {
            quick_refusals_.fetch_add(1, std::memory_order_relaxed);
            log_refusal(refused, std::string_view("AuditCapacityExceeded"));
            return;
        }
    }
    if (direct_) {
        if (post_direct(*pending)) return;
        // Closed by a commit, which opens it again in a moment.
        if (await_reopened() && post_direct(*pending)) return;
    }
    std::unique_lock queue_lock(queue_mutex_);
    if (queue_.empty() && receipt_queue_.empty() && commit_mutex_.try_lock()) {
        queue_lock.unlock();
        {
            std::lock_guard commit_lock(commit_mutex_, std::adopt_lock);
            Pending* const alone[] = {pending.get()};
            commit(alone);
        }
        log_refusal(refused, pending->error);
        return;
    }
    queue_space_.wait(queue_lock, [&] { return queue_.size() < kQueueBound; });
    pending->posted = true;
    queue_.push_back(pending.release());
    // The record is in the segment before the caller goes on (to its reply), so that a process
    // killed after the reply still has it; the writer owns it and its refusal.
    await_queued_batch(queue_lock);
}

void Journal::await_queued() const {
    if (!writer_.joinable()) return;
    std::uint64_t batch = 0;
    {
        std::lock_guard queue_lock(queue_mutex_);
        // The batch under way, and the one that will take what is queued.
        batch = batches_taken_ + (queue_.empty() && receipt_queue_.empty() ? 0 : 1);
    }
    await_batch(batch);
    // Posts their callers wrote are taken in too.
    take_direct();
}

// A receipt's frame body and its checksum, made by the caller's own thread: the writer only
// copies them.
void Journal::prepare_receipt(Pending& pending, std::string id, DeliveryReceipt receipt) {
    pending.is_receipt = true;
    pending.id = std::move(id);
    pending.receipt = std::move(receipt);
    pending.text = encode_frame_body(ReceiptFrame{pending.id, pending.receipt});
    pending.tail_crc = crc32_of(pending.text);
}

void Journal::receipt(const std::string& id, DeliveryReceipt receipt) {
    Pending pending;
    prepare_receipt(pending, id, std::move(receipt));
    if (direct_ && receipts_direct(std::span(&pending, 1))) {
        if (pending.error) throw *pending.error;
        return;
    }
    submit(pending);
}

std::vector<std::optional<AwsError>> Journal::receipts(
    std::vector<std::pair<std::string, DeliveryReceipt>> receipts) {
    std::vector<Pending> pendings(receipts.size());
    std::vector<Pending*> all;
    all.reserve(receipts.size());
    for (std::size_t i = 0; i < receipts.size(); ++i) {
        prepare_receipt(pendings[i], std::move(receipts[i].first), std::move(receipts[i].second));
        all.push_back(&pendings[i]);
    }
    // Written by this thread in one piece while posts may be, else all in one hand-off:
    // receipts queue in a lane of their own, taken by the writer before the appends of its
    // batch, so a flood of posts neither holds them up nor takes the room they free.
    if (!direct_ || !receipts_direct(pendings)) {
        hand_over(all);
    } else {
        // The thread that delivers takes its receipts into the state itself, a chunk at a turn
        // of the lock, rather than leaving them to the writer, on whose batches changes wait.
        take_direct();
    }
    std::vector<std::optional<AwsError>> errors;
    errors.reserve(pendings.size());
    for (auto& pending : pendings) errors.push_back(std::move(pending.error));
    return errors;
}

void Journal::submit(Pending& pending) {
    Pending* const alone[] = {&pending};
    hand_over(alone);
    if (pending.error) throw *pending.error;
}

void Journal::submit_append(Pending& pending, bool retry) {
    Pending* const alone[] = {&pending};
    pending.reclaims = retry;
    hand_over(alone);
    if (pending.disk_refused > 0) {
        const bool reclaimed = reclaim_for(pending.disk_refused);
        pending.reclaims = false;
        pending.disk_refused = 0;
        if (reclaimed) {
            // The same call again: its refusal gave the record's members back.
            pending.error.reset();
            pending.committed = false;
            pending.ticket = 0;
            hand_over(alone);
        } else {
            std::lock_guard lock(state_mutex_);
            ++state_->rejected_admissions;
        }
    }
    if (pending.error) throw *pending.error;
}

Journal::ChangeSpace Journal::change_space(const State& state) const {
    // A change evicts any history and, past their share or when no other is left, the oldest
    // changes, and past those the other records still owed to a sink give way to it
    // (evict_for); while the records load nothing is evicted and only the bound on disk applies.
    const auto evictable =
        state.loading ? 0
                      : saturating_add(saturating_add(state.history_bytes, state.change_bytes),
                                       state.yielding_bytes);
    const auto kept = state.bytes - std::min(state.bytes, evictable);
    const auto disk_bound = saturating_add(limit_, limit_);
    const auto reserved = state.reserved.load();
    const auto used = saturating_add(kept, reserved);
    const auto on_disk = saturating_add(state.disk_bytes, reserved);
    const auto bound = state.loading ? disk_bound : limit_;
    return {bound > used ? bound - used : 0, disk_bound > on_disk ? disk_bound - on_disk : 0};
}

Journal::Room Journal::room_for_change(const State& state, std::uint64_t cost) const {
    const auto space = change_space(state);
    if (cost > space.by_limit) return Room::full;
    if (cost > space.on_disk) return Room::disk_full;
    return Room::fits;
}

void Journal::take_posts_room(std::uint64_t cost) {
    if (!direct_) return;
    std::lock_guard direct_lock(direct_->mutex);
    if (direct_->open) direct_->room -= std::min(direct_->room, cost);
}

void Journal::publish_change_credit(const State& state) {
    std::lock_guard credit(credit_.mutex);
    credit_.open = credit_.shut == 0 && !state.loading && !state.load_failed;
    const auto space = change_space(state);
    const auto room = std::min(space.by_limit, space.on_disk);
    credit_.room = static_cast<std::int64_t>(
        std::min<std::uint64_t>(room - std::min(room, credit_.held), INT64_MAX));
}

void Journal::debit_change_credit(std::uint64_t cost) {
    std::lock_guard credit(credit_.mutex);
    credit_.room -= static_cast<std::int64_t>(std::min<std::uint64_t>(cost, INT64_MAX / 2));
}

Journal::CreditShut::CreditShut(Journal& journal) : journal_(journal) {
    std::lock_guard credit(journal_.credit_.mutex);
    ++journal_.credit_.shut;
    journal_.credit_.open = false;
}

Journal::CreditShut::~CreditShut() {
    std::lock_guard credit(journal_.credit_.mutex);
    --journal_.credit_.shut;  // the next publication opens it again
}

Journal::CreditHold::CreditHold(Journal& journal, std::uint64_t bytes)
    : journal_(journal), bytes_(bytes) {
    std::lock_guard credit(journal_.credit_.mutex);
    journal_.credit_.held += bytes_;
    journal_.credit_.room -=
        static_cast<std::int64_t>(std::min<std::uint64_t>(bytes_, INT64_MAX / 2));
}

Journal::CreditHold::~CreditHold() {
    std::lock_guard credit(journal_.credit_.mutex);
    journal_.credit_.held -= bytes_;  // the next publication counts what was written instead
}

ChangeRoom Journal::admit_change(std::uint64_t cost) {
    cost = std::max<std::uint64_t>(cost, 1);
    // The quick way: within the credit, without the state lock, which the writer holds while it
    // takes in a batch.
    {
        std::lock_guard credit(credit_.mutex);
        if (credit_.open && credit_.room >= static_cast<std::int64_t>(cost)) {
            credit_.room -= static_cast<std::int64_t>(cost);
            state_->reserved += cost;
            take_posts_room(cost);  // posts may not take it either
            return ChangeRoom(this, cost);
        }
    }
    // Looked at and reserved under one hold of the lock (and of the credit's), so that no other
    // change or record takes the room in between.
    const auto reserve = [&] {
        std::lock_guard lock(state_mutex_);
        if (state_->load_failed) throw storage_failure();
        Room room;
        {
            std::lock_guard credit(credit_.mutex);
            room = room_for_change(*state_, cost);
            if (room == Room::fits) {
                state_->reserved += cost;
                take_posts_room(cost);
            }
        }
        publish_change_credit(*state_);
        return room;
    };
    auto found = reserve();
    if (found == Room::disk_full && reclaim_for(cost)) found = reserve();
    if (found == Room::fits) return ChangeRoom(this, cost);
    {
        std::lock_guard lock(state_mutex_);
        ++state_->rejected_admissions;
    }
    log_refusal("Audited change refused", std::string_view("AuditCapacityExceeded"));
    throw capacity_exceeded();
}

void Journal::hand_over(std::span<Pending* const> pendings) {
    if (!writer_.joinable()) {  // a memory journal
        std::lock_guard commit_lock(commit_mutex_);
        commit(pendings);
        return;
    }
    // Receipts (a hand-off is all receipts or none) take their own lane.
    const bool receipts = !pendings.empty() && pendings.front()->is_receipt;
    std::unique_lock queue_lock(queue_mutex_);
    // Nothing queued and nobody writing: the caller writes its own frames, with no thread to
    // wake and none to wait for.
    if (queue_.empty() && receipt_queue_.empty() && commit_mutex_.try_lock()) {
        queue_lock.unlock();
        std::lock_guard commit_lock(commit_mutex_, std::adopt_lock);
        commit(pendings);
        return;
    }
    if (receipts) {
        // One hand-off of any size goes into an empty lane; others wait for room.
        queue_space_.wait(queue_lock, [&] {
            return receipt_queue_.empty() || receipt_queue_.size() + pendings.size() <= kQueueBound;
        });
        receipt_queue_.insert(receipt_queue_.end(), pendings.begin(), pendings.end());
    } else {
        queue_space_.wait(queue_lock,
                          [&] { return queue_.size() + pendings.size() <= kQueueBound; });
        queue_.insert(queue_.end(), pendings.begin(), pendings.end());
    }
    await_queued_batch(queue_lock);
}

void Journal::await_queued_batch(std::unique_lock<std::mutex>& queue_lock) {
    const auto batch = batches_taken_ + 1;
    const bool wake = writer_idle_;
    writer_idle_ = false;
    queue_lock.unlock();
    if (wake) queue_filled_.notify_one();
    await_batch(batch);
}

// Waits for the writer to finish `batch`. Callers of one batch wait on one bell; the writer
// wakes a few of them and every caller woken wakes a few more, so that waking a batch costs the
// writer a bounded number of wake-ups however many callers it had, the others made on the
// callers' own threads. The callers of the next seven batches wait on other bells and sleep on;
// one eight batches on shares the bell, and a wake-up it took instead leaves an older caller
// asleep at most until its own batch ends, when the bell wakes the longest asleep first.
void Journal::await_batch(std::uint64_t batch) const {
    if (batches_done_.load() >= batch) return;
    auto& bell = batch_bells_[batch % batch_bells_.size()];
    auto& sleepers = bell_sleepers_[batch % batch_bells_.size()];
    // Counted before the last look at the batch's end, so that a writer finishing in between
    // either sees the sleeper or is seen to have finished.
    sleepers.fetch_add(1);
    while (true) {
        const auto rung = bell.load();
        if (batches_done_.load() >= batch) break;
        futex(bell, FUTEX_WAIT, rung);
    }
    if (sleepers.fetch_sub(1) > 1) futex(bell, FUTEX_WAKE, kRelayedWakes);
}

void Journal::run_writer() {
    while (true) {
        {
            std::unique_lock queue_lock(queue_mutex_);
            if (queue_.empty() && receipt_queue_.empty()) {
                if (!posted_.empty()) {
                    // Before it sleeps, the writer frees the posted calls it kept back (fewer
                    // than a run, see below) itself: no caller waits for it now.
                    queue_lock.unlock();
                    for (auto* pending : posted_) delete pending;
                    posted_.clear();
                    continue;
                }
                if (writer_stopping_) return;
                writer_idle_ = true;
                queue_filled_.wait(queue_lock, [&] {
                    return !queue_.empty() || !receipt_queue_.empty() || writer_stopping_;
                });
                writer_idle_ = false;
                continue;
            }
        }
        // The commit role first, then the queue: whatever queued while a lone caller was
        // writing joins this batch.
        std::lock_guard commit_lock(commit_mutex_);
        std::unique_lock queue_lock(queue_mutex_);
        // A caller waits for room only behind more than half the bound, or for the receipt
        // lane to empty.
        const bool was_full = queue_.size() > kQueueBound / 2 || !receipt_queue_.empty();
        std::swap(queue_, taken_);
        std::swap(receipt_queue_, taken_receipts_);
        const auto batch = ++batches_taken_;
        queue_lock.unlock();
        if (was_full) queue_space_.notify_all();
        // Receipts first, in the same commit: the records they settle can then be evicted to
        // make room for the appends that follow, and posts wait for one commit, not two.
        commit(taken_receipts_, taken_);
        taken_receipts_.clear();
        // Posted calls have no caller waiting: their refusals are logged here, a run of alike
        // refusals at once.
        const char* run_text = nullptr;
        const std::string* run_code = nullptr;
        std::uint64_t run = 0;
        for (auto* pending : taken_) {
            if (!pending->posted) continue;
            posted_.push_back(pending);
            if (!pending->error) continue;
            if (run > 0 && (pending->refused != run_text || pending->error->code != *run_code)) {
                log_refusals(run_text, *run_code, std::exchange(run, 0));
            }
            run_text = pending->refused;
            run_code = &pending->error->code;
            ++run;
        }
        if (run > 0) log_refusals(run_text, *run_code, run);
        taken_.clear();
        batches_done_.store(batch);
        auto& bell = batch_bells_[batch % batch_bells_.size()];
        bell.fetch_add(1);
        if (bell_sleepers_[batch % batch_bells_.size()].load() > 0) {
            futex(bell, FUTEX_WAKE, kWriterWakes);
        }
        // Posted calls go to the reaper a run at a time: waking it for each small batch cost the
        // writer more than freeing them.
        if (posted_.size() >= kPostedRun) reap_posted();
    }
}

// The vectors change hands by swapping, so that their capacity goes round between the writer
// and the reaper instead of being allocated again for each batch.
void Journal::reap_posted() {
    {
        std::lock_guard lock(reap_mutex_);
        if (reap_pendings_.empty()) {
            std::swap(reap_pendings_, posted_);
        } else {
            reap_pendings_.insert(reap_pendings_.end(), posted_.begin(), posted_.end());
            posted_.clear();
        }
    }
    reap_wanted_.notify_one();
}

void Journal::reap_released() {
    {
        std::lock_guard lock(reap_mutex_);
        if (reap_records_.empty()) {
            std::swap(reap_records_, released_);
        } else {
            std::move(released_.begin(), released_.end(), std::back_inserter(reap_records_));
            released_.clear();
        }
    }
    reap_wanted_.notify_one();
}

void Journal::run_reaper() {
    std::vector<Pending*> pendings;
    std::vector<StoredPtr> records;
    std::unique_lock lock(reap_mutex_);
    while (true) {
        reap_wanted_.wait(lock, [&] {
            return reaper_stopping_ || !reap_pendings_.empty() || !reap_records_.empty();
        });
        if (reap_pendings_.empty() && reap_records_.empty()) return;  // stopping, nothing left
        std::swap(pendings, reap_pendings_);
        std::swap(records, reap_records_);
        lock.unlock();
        for (auto* pending : pendings) delete pending;
        pendings.clear();
        records.clear();
        lock.lock();
    }
}

// Stages and writes the frames of a batch; the outcome of each call is in its Pending. Runs
// under the commit lock. The frames of `then` are staged once those of `first` are written, so
// that what `first` settles can make room for them.
void Journal::commit(std::span<Pending* const> first, std::span<Pending* const> then) {
    const auto any = [&](auto&& test) {
        return std::any_of(first.begin(), first.end(), test) ||
               std::any_of(then.begin(), then.end(), test);
    };
    const auto each = [&](auto&& act) {
        for (auto* pending : first) act(pending);
        for (auto* pending : then) act(pending);
    };
    if (first.empty() && then.empty()) return;
    try {
        // Ended after the lock is released: the posts it wakes then find the lock free.
        std::optional<Direct::Passing> passing;
        std::unique_lock lock(state_mutex_);
        auto& state = *state_;
        auto& staged = *staged_;
        // The queued path writes at the state's end of the active segment, with the sequences
        // after it: posts wait meanwhile.
        passing.emplace(direct_.get());
        close_direct();
        staged.next_sequence = state.next_sequence;
        const auto stage_one = [&](Pending* pending) {
            try {
                if (directory_ && roll_due()) {
                    write_staged(lock, staged);
                    try {
                        roll(lock);
                    } catch (const AwsError&) {
                        ++state.disk_failures;
                        throw;
                    }
                }
                // While the records load, eviction would not see the oldest of them, so nothing
                // is evicted and only the bound on disk applies (make_room); the load's end
                // evicts down to the limit. So a full journal holds up none of the changes made
                // while it loads, a start's own work among them.
                if (state.load_failed) throw storage_failure();
                stage(state, *pending, staged);
            } catch (const AwsError& error) {
                pending->error = error;
            }
        };
        for (auto* pending : first) stage_one(pending);
        if (!first.empty() && !then.empty()) write_staged(lock, staged);
        for (auto* pending : then) stage_one(pending);
        write_staged(lock, staged);
        open_direct();
        publish_change_credit(state);
        if (direct_) {
            direct_->note_room(direct_room(state),
                               any([](const Pending* pending) { return pending->is_receipt; }));
        }
        each([](Pending* pending) { pending->committed = true; });
        // A memory journal's records are due once written: no flush comes to say so.
        std::shared_ptr<const std::function<void()>> ring;
        if (!directory_ && due_ring_ &&
            any([](const Pending* pending) { return !pending->is_receipt; })) {
            ring = due_ring_;
        }
        if (!state.released.empty()) {
            released_.clear();
            std::swap(released_, state.released);
            lock.unlock();
            // The writer hands what it let go of to the reaper. A caller writing its own frames
            // mostly lets go of a record or two (the oldest, evicted for its own): freeing them
            // here costs it less than waking the reaper, and the reaper as much again.
            const bool freed_here = released_.size() <= kFreedByCaller &&
                                    std::this_thread::get_id() != writer_.get_id();
            if (reaper_.joinable() && !freed_here) reap_released();
            released_.clear();
        }
        if (ring) {
            if (lock.owns_lock()) lock.unlock();
            (*ring)();
        }
    } catch (const std::exception& error) {
        staged_->buffer.clear();
        staged_->bytes = 0;
        staged_->items.clear();
        staged_->ids.clear();
        staged_->intents = 0;
        const auto failure =
            AwsError::internal(std::string("Audit append failed: ") + error.what());
        each([&](Pending* pending) {
            if (!pending->committed && !pending->error) pending->error = failure;
        });
    }
}

// Evicts the oldest records that no sink waits for until the frame fits under the limit, then
// applies the budget: the limit for a new record, twice the limit for a frame that replaces
// something (an intent's completion, a receipt), and never more than twice the limit on disk,
// so that the next opening stays within its bound until compaction reclaims evicted frames.
Journal::Room Journal::make_room(State& state, std::uint64_t staged_bytes, std::uint64_t cost,
                                 bool fresh, bool change, std::uint64_t own) {
    // The rooms other changes reserved count as taken.
    const auto reserved = state.reserved.load();
    const auto others = reserved - std::min(reserved, own);
    const auto taken = saturating_add(staged_bytes, others);
    const auto needed = [&] { return saturating_add(saturating_add(state.bytes, taken), cost); };
    // While the records load, only the bound on disk applies (see commit).
    if (!state.loading) evict_for(state, staged_bytes, cost, change, own);
    // A change's record within the room it reserved is kept whatever receipts took meanwhile
    // (only the bound on disk refuses it, and that gives back evicted frames first).
    const std::uint64_t budget = own >= cost ? UINT64_MAX
                                 : fresh && own == 0 && !state.loading
                                     ? limit_
                                     : saturating_add(limit_, limit_);
    const auto on_disk = saturating_add(saturating_add(state.disk_bytes, taken), cost);
    if (needed() > budget) return Room::full;
    if (on_disk > saturating_add(limit_, limit_)) return Room::disk_full;
    return Room::fits;
}

void Journal::evict_for(State& state, std::uint64_t staged_bytes, std::uint64_t cost, bool change,
                        std::uint64_t own) {
    const auto reserved = state.reserved.load();
    const auto others = reserved - std::min(reserved, own);
    const auto taken = saturating_add(staged_bytes, others);
    const auto needed = [&] { return saturating_add(saturating_add(state.bytes, taken), cost); };
    // Records of calls that changed state keep half of the bound: other records evict them
    // only past it (never while the rest is owed to a sink), and they evict each other oldest
    // first.
    const std::uint64_t share = limit_ / 2;
    const auto evict = [&](std::uint64_t sequence) {
        const auto record = state.remove(sequence);
        state.bytes -= std::min<std::uint64_t>(state.bytes, record->frame_cost());
        if (sequence >= state.untaken.from && sequence < state.untaken.to) {
            state.untaken.evicted += record->frame_cost();
        }
        if (auto use = state.generation.find(State::segment_of(*record));
            use != state.generation.end()) {
            use->second.evicted += record->frame_cost();
        }
        ++state.evictions;
        state.released.push_back(record);
    };
    while (needed() > limit_) {
        const bool over_share = !state.changes.empty() && state.change_bytes > share;
        const bool evict_change =
            over_share || (state.history.empty() && change && !state.changes.empty());
        if (!evict_change && state.history.empty()) break;
        evict((evict_change ? state.changes : state.history).begin()->first);
    }
    // A change that no other change or history gives way to takes the place of the oldest
    // other records still owed to a sink, which are not delivered then: the records of other
    // calls, however many, never keep a change out of its share. Only for a change kept then:
    // one that is refused all the same (no room of its own, and too big even without them)
    // takes nobody's place.
    if (!change || needed() <= limit_) return;
    if (own < cost && needed() - std::min(needed(), state.yielding_bytes) > limit_) return;
    while (needed() > limit_ && !state.yielding.empty()) {
        ++state.undelivered_evictions;
        evict(state.yielding.begin()->first);
    }
}

void Journal::stage(State& state, Pending& pending, Staged& staged) {
    std::string opening;  // a Put frame's body up to its payload; a receipt's whole body
    RecordHead head;
    StoredPtr stored;
    bool fresh = false;
    std::uint64_t body_size = 0;
    if (pending.is_receipt) {
        body_size = pending.text.size();
    } else {
        auto& record = pending.record;
        std::optional<std::pair<std::uint64_t, bool>> existing;
        if (auto it = staged.ids.find(record.id); it != staged.ids.end()) {
            existing = it->second;
        } else if (const auto* found = state.find(record.id)) {
            existing = std::make_pair(found->sequence(), found->intent());
        }
        if (existing && !existing->second) return;  // already stored: idempotent
        fresh = !(existing && !record.intent);
        head = RecordHead{existing ? existing->first : staged.next_sequence,
                          std::move(record.id),
                          record.created_ms,
                          std::move(record.kind),
                          record.intent,
                          std::move(record.receipts)};
        opening = put_opening(head);
        body_size = opening.size() + pending.text.size() + pending.closing.size();
    }
    if (body_size > kMaxFrameBody) {
        ++state.rejected_admissions;
        throw AwsError::internal("Audit frame exceeds bound");
    }
    const std::uint64_t cost = body_size + kFrameOverhead;
    // A full journal refuses floods of records when delivery falls behind: the refusal is
    // settled before the record is built, and without an exception.
    const bool change = !pending.is_receipt && pending.record.changed_state;
    const auto own = pending.is_receipt ? 0 : pending.reserved;
    // What may take room that changes count on, past a reservation of its own, first comes off
    // the credit: no change is admitted on room this frame takes.
    if (pending.is_receipt || pending.record.intent || (change && cost > own)) {
        debit_change_credit(cost - std::min(cost, own));
    }
    const auto room =
        make_room(state, staged.bytes, cost, pending.is_receipt ? false : fresh, change, own);
    if (room != Room::fits) {
        pending.error = capacity_exceeded();
        if (room == Room::disk_full && pending.reclaims) {
            // Its caller gives the space back and submits the same call again (submit_append).
            pending.disk_refused = cost;
            pending.record.id = std::move(head.id);
            pending.record.kind = std::move(head.kind);
            pending.record.receipts = std::move(head.receipts);
            return;
        }
        ++state.rejected_admissions;
        // Nothing evictable for a new record of a call that changed nothing, and no intent
        // whose completion could be posted: what does not fit now will not until a receipt.
        const bool changes_kept = state.changes.empty() || state.change_bytes <= limit_ / 2;
        if (fresh && !change && !pending.record.intent && state.history.empty() && changes_kept &&
            state.intents == 0 && staged.intents == 0) {
            const auto used =
                saturating_add(saturating_add(state.bytes, staged.bytes), state.reserved.load());
            room_left_.store(limit_ - std::min(limit_, used), std::memory_order_relaxed);
            quick_refusals_left_.store(kQuickRefusals, std::memory_order_relaxed);
        }
        return;
    }
    if (own > 0) {
        // The frame takes the room its change reserved, and leaves the rest of it to others.
        {
            std::lock_guard credit(credit_.mutex);
            state.reserved -= std::min(state.reserved.load(), own);
        }
        pending.reserved = 0;
        if (own > cost) quick_refusals_left_.store(0, std::memory_order_relaxed);
    }
    if (pending.is_receipt || pending.record.intent) {
        quick_refusals_left_.store(0, std::memory_order_relaxed);
        if (pending.record.intent) ++staged.intents;
    }
    if (!pending.is_receipt) {
        StoredRecord::Place place;
        if (directory_) {
            place.segment = state.active;
            place.offset =
                state.active_length + staged.buffer.size() + kFrameOverhead + opening.size();
            place.length = static_cast<std::uint32_t>(pending.text.size());
        } else {
            place.text = std::move(pending.text);
        }
        stored = std::make_shared<const StoredRecord>(
            std::move(head), std::move(place), static_cast<std::uint32_t>(cost), pending.event_time,
            directory_ ? state.written + 1 : 0, pending.record.changed_state);
    }

    if (!directory_) {
        state.bytes += cost;
        state.disk_bytes += cost;
        if (stored) {
            state.store(stored);
        } else {
            state.apply_receipt(pending.id, pending.receipt);
        }
        return;
    }
    if (pending.is_receipt) {
        append_frame_header(staged.buffer, static_cast<std::uint32_t>(body_size), pending.tail_crc);
        staged.buffer += pending.text;
    } else {
        const auto tail = pending.text.size() + pending.closing.size();
        append_frame_header(staged.buffer, static_cast<std::uint32_t>(body_size),
                            crc32_concat(crc32_of(opening), pending.tail_crc, tail));
        staged.buffer += opening;
        staged.buffer += pending.text;
        staged.buffer += pending.closing;
    }
    staged.bytes += cost;
    if (stored) {
        staged.ids[stored->id()] = {stored->sequence(), stored->intent()};
        staged.next_sequence = std::max(staged.next_sequence, stored->sequence() + 1);
    }
    staged.items.push_back({&pending, std::move(stored), cost});
}

// Writes the staged frames to the active segment in one call and applies them in memory; the
// flusher makes them durable. A failed write cuts the segment back and fails every item.
void Journal::write_staged(std::unique_lock<std::mutex>&, Staged& staged) {
    auto& state = *state_;
    if (staged.items.empty()) return;
    const auto ticket = state.written + 1;
    if (files_->write(state.active->fd(), staged.buffer)) {
        state.written = ticket;
        // The flusher hears only of the first unflushed write: it gathers the later ones without
        // being woken for each.
        const bool was_clean = !state.dirty && state.retiring.empty();
        if (!state.dirty) state.dirty = {state.active, state.active_length, state.active_length};
        state.active_length += staged.buffer.size();
        state.dirty.end = state.active_length;
        state.bytes += staged.bytes;
        state.disk_bytes += staged.buffer.size();
        state.generation[state.active->number()].bytes += staged.buffer.size();
        for (auto& item : staged.items) {
            item.pending->ticket = ticket;
            if (item.record) {
                const auto sequence = item.record->sequence();
                state.unflushed.push_back(
                    {ticket, sequence, state.at(sequence), item.record, item.cost});
                state.store(item.record);
            } else {
                auto [before, after] = state.apply_receipt(item.pending->id, item.pending->receipt);
                if (after) {
                    state.released.push_back(before);
                    state.unflushed.push_back(
                        {ticket, after->sequence(), before, after, item.cost});
                } else {
                    state.unflushed.push_back({ticket, 0, nullptr, nullptr, item.cost});
                }
            }
        }
        if (was_clean) flush_wanted_.notify_one();
        want_reclaim(state);
    } else {
        (void)::ftruncate(state.active->fd(), static_cast<off_t>(state.active_length));
        (void)::lseek(state.active->fd(), 0, SEEK_END);
        state.disk_failures += staged.items.size();
        for (auto& item : staged.items) item.pending->error = storage_failure();
    }
    staged.buffer.clear();
    staged.bytes = 0;
    staged.items.clear();
    staged.ids.clear();
    staged.intents = 0;
    staged.next_sequence = state.next_sequence;
}

// Whether the next frame starts a new segment: there is no active segment, or the active one
// (with what is staged for it) has reached the roll size and the next segment is ready, or twice
// the roll size whether or not it is.
bool Journal::roll_due() const {
    const auto& state = *state_;
    if (!state.active) return true;
    const auto length = state.active_length + staged_->buffer.size();
    return length >= kSegmentRollBytes && (state.spare >= 0 || length >= 2 * kSegmentRollBytes);
}

// Starts the next segment without waiting for the frames of the active one to be durable: they
// retire to the flusher, which makes them durable before any frame of the new segment counts as
// flushed. At most kRetiringBound segments retire at a time, so a crash leaves torn tails only in
// the last segments, each followed by segments whose frames all came later (the opening accepts
// that and nothing else). The next segment is the spare when one is ready: it only takes its
// name, and the flusher makes the directory durable before a frame in it counts as flushed.
// Otherwise it is made here, with its header, durable with its name before the first frame.
void Journal::roll(std::unique_lock<std::mutex>& lock) {
    auto& state = *state_;
    if (state.retiring.size() >= kRetiringBound) {
        state.urgent = true;
        flush_wanted_.notify_one();
        flush_done_.wait(lock, [&] { return state.retiring.size() < kRetiringBound; });
    }
    if (state.dirty) state.retiring.push_back(std::exchange(state.dirty, {}));
    state.fill_spare = state.active && state.active_length >= kSegmentRollBytes - kRollAhead;
    const auto number = ++state.segment;
    const auto path = segment_path(number);
    safe(path);
    SegmentPtr segment;
    if (state.spare >= 0) {
        const int spare = std::exchange(state.spare, -1);
        spare_wanted_.notify_one();
        const auto from = spare_path();
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            segment = std::make_shared<const Segment>(number, spare);
            state.unnamed = segment;
        } else {
            logger()->warn("Audit journal spare segment not taken: {}", std::strerror(errno));
            ::close(spare);
            ::unlink(from.c_str());
        }
    }
    if (!segment) segment = make_segment(number);
    const auto header = header_frame(account_).size();
    debit_change_credit(header);
    state.bytes += header;
    state.disk_bytes += header;
    state.generation[number].bytes = header;
    state.active = std::move(segment);
    state.active_length = header;
}

// Creates segment `number` with its header, durable with its name. A failure removes the file it
// created, so a passing disk-full does not leave an empty segment that would stop the next start.
SegmentPtr Journal::make_segment(std::uint64_t number) {
    const auto path = segment_path(number);
    auto segment = std::make_shared<const Segment>(number, open_file(path, true));
    if (!files_->write(segment->fd(), header_frame(account_)) || !files_->sync(segment->fd()) ||
        !clients::catalog::sync_directory(*directory_)) {
        ::unlink(path.c_str());
        (void)clients::catalog::sync_directory(*directory_);
        throw storage_failure();
    }
    return segment;
}

std::filesystem::path Journal::spare_path() const { return *directory_ / "segment.spare"; }

// Makes the spare: a fresh file holding the segment header, flushed. Its name is not a segment's,
// so an opening never reads it, and the next opening replaces whatever one was left behind.
// Returns its descriptor; throws AwsError.
int Journal::prepare_spare(bool filled) {
    const auto path = spare_path();
    safe(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw storage_failure();
    const int fd = open_file(path, true);
    // The header is not a record's frame: it is written directly, and made durable through the
    // file layer like every flush.
    const auto header = header_frame(account_);
    if (!clients::write_all(fd, header)) {
        ::close(fd);
        ::unlink(path.c_str());
        throw storage_failure();
    }
    if (filled) {
        static const std::string zeros(std::size_t{1} << 20, '\0');
        bool written = true;
        for (std::uint64_t at = header.size(); written && at < kSegmentRollBytes;
             at += zeros.size()) {
            const auto length = std::min<std::uint64_t>(kSegmentRollBytes - at, zeros.size());
            written = files_->write_at(fd, std::string_view(zeros).substr(0, length), at);
        }
        // A spare without its zeros serves as well, only slower.
        if (!written) (void)::ftruncate(fd, static_cast<off_t>(header.size()));
    }
    if (!files_->sync(fd)) {
        ::close(fd);
        ::unlink(path.c_str());
        throw storage_failure();
    }
    return fd;
}

void Journal::await_spare() const {
    const auto& state = *state_;
    std::unique_lock lock(state_mutex_);
    spare_wanted_.wait(lock, [&] { return state.spare >= 0 || state.stopping; });
}

// A spare made because a roll left a segment full (or nearly: kRollAhead) is filled with zeros
// up to the roll size: the
// journal is busy, and the frames written into it find their pages and blocks already there (a
// write that extends the file allocates both, and holds the file's lock meanwhile). The zeros
// past the last frame are cut when the segment stops being active, and by the opening after a
// crash. A journal that never filled a segment (the first roll of an opening takes the spare
// too) keeps spares of a header's size.
void Journal::run_preparer() {
    auto& state = *state_;
    std::unique_lock lock(state_mutex_);
    while (true) {
        spare_wanted_.wait(lock, [&] { return state.stopping || state.spare < 0; });
        if (state.stopping) return;
        const bool filled = state.fill_spare;
        lock.unlock();
        int spare = -1;
        try {
            spare = prepare_spare(filled);
        } catch (const std::exception& error) {
            logger()->warn("Audit journal spare segment failed: {}", error.what());
        }
        lock.lock();
        if (spare >= 0) {
            state.spare = spare;
            spare_wanted_.notify_all();  // for await_spare
        } else {
            spare_wanted_.wait_for(lock, spare_backoff, [&] { return state.stopping; });
        }
    }
}

// Every frame written so far is durable.
void Journal::settle(std::unique_lock<std::mutex>&) {
    auto& state = *state_;
    state.flushed = state.written;
    state.unflushed.clear();
    state.dirty.reset();
    state.retiring.clear();
    flush_done_.notify_all();
}

// A flush failed: every frame written since the last durable one is taken back. The records
// they brought are removed (or return to what they replaced), the failure is logged with the
// records it covered and counted, writers still waiting learn it, and the segment is cut back to
// its durable length. The next compaction rewrites the journal, so that a segment whose tail
// could not be cut never stays in the generation the next opening reads.
void Journal::fail_unflushed(std::unique_lock<std::mutex>& lock) {
    close_direct();
    auto& state = *state_;
    std::vector<std::string> ids;
    for (auto it = state.unflushed.rbegin(); it != state.unflushed.rend(); ++it) {
        if (it->after && state.at(it->sequence) == it->after) {
            if (it->before) {
                state.store(it->before);
            } else {
                state.remove(it->sequence);
            }
        }
        if (it->after && ids.size() < 16) ids.push_back(it->after->id());
        state.bytes -= std::min(state.bytes, it->cost);
    }
    const auto frames = state.unflushed.size();
    state.disk_failures += frames;
    logger()->error("Audit journal flush failed; frames taken back={} records={}", frames,
                    fmt::join(ids, ","));
    state.failed.emplace_back(state.flushed + 1, state.written);
    if (state.failed.size() > failed_ranges_kept) state.failed.erase(state.failed.begin());
    state.unflushed.clear();
    std::vector<DirtySpan*> spans;
    for (auto& span : state.retiring) spans.push_back(&span);
    spans.push_back(&state.dirty);
    for (auto* span : spans) {
        if (!*span) continue;
        const auto& segment = span->segment;
        const bool cut = ::ftruncate(segment->fd(), static_cast<off_t>(span->durable)) == 0 &&
                         files_->sync(segment->fd());
        if (cut) {
            const auto taken = span->end - span->durable;
            state.disk_bytes -= std::min(state.disk_bytes, taken);
            if (auto use = state.generation.find(segment->number());
                use != state.generation.end()) {
                use->second.bytes -= std::min(use->second.bytes, taken);
            }
        }
        if (segment == state.active) {
            if (cut) {
                (void)::lseek(state.active->fd(), 0, SEEK_END);
                state.active_length = span->durable;
            } else {
                state.active.reset();  // the next frame starts a new segment
            }
        }
    }
    state.rewrite_wanted = true;
    settle(lock);
}

// Returns once the write `ticket` is durable; throws when its flush failed.
void Journal::wait_durable(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
    auto& state = *state_;
    if (state.flushed < ticket) {
        state.urgent = true;
        flush_wanted_.notify_one();
        flush_done_.wait(lock, [&] { return state.flushed >= ticket; });
    }
    for (const auto& [first, last] : state.failed) {
        if (first <= ticket && ticket <= last) throw storage_failure();
    }
}

void Journal::flush() {
    if (!directory_) return;
    await_queued();
    std::unique_lock lock(state_mutex_);
    wait_durable(lock, state_->written);
}

void Journal::run_flusher() {
    auto& state = *state_;
    std::unique_lock lock(state_mutex_);
    const auto clean = [&] { return !state.dirty && state.retiring.empty(); };
    while (true) {
        if (direct_) absorb_direct_in_chunks(lock);
        if (!state.flusher_stopping && clean()) {
            // Posts their callers write reach the state when someone absorbs them: their first
            // after an absorb tells the flusher, which also looks on its own while they may come.
            const auto woken = [&] {
                return state.flusher_stopping || !clean() || (direct_ && direct_->unabsorbed());
            };
            if (direct_ && direct_->maybe_open.load()) {
                flush_wanted_.wait_for(lock, direct_look, woken);
            } else {
                flush_wanted_.wait(lock, woken);
            }
            continue;
        }
        if (clean()) return;  // stopping with nothing left to flush
        if (!state.urgent && !state.stopping) {
            flush_wanted_.wait_for(lock, flush_gather,
                                   [&] { return state.urgent || state.stopping || clean(); });
            if (direct_) absorb_direct_in_chunks(lock);
            if (clean()) continue;
        }
        state.urgent = false;
        // The retiring segments first, oldest first: their frames are older than every frame of
        // the active one.
        auto spans = state.retiring;
        spans.push_back(state.dirty);
        const auto ticket = state.written;
        // A name a roll gave is made durable with the frames: one flush of the directory covers
        // every rename before it.
        const auto unnamed = state.unnamed;
        lock.unlock();
        bool ok = true;
        for (const auto& span : spans) {
            if (ok && span) ok = files_->sync(span.segment->fd());
        }
        ok = ok && (!unnamed || clients::catalog::sync_directory(*directory_));
        lock.lock();
        if (!ok) {
            fail_unflushed(lock);
            continue;
        }
        if (unnamed && state.unnamed == unnamed) state.unnamed.reset();
        const bool came_due = ticket > state.flushed;
        state.flushed = std::max(state.flushed, ticket);
        // What the settled entries held (often the last hold of a record replaced or evicted)
        // is let go of below, with the lock free.
        std::vector<Undo> settled;
        {
            auto kept = state.unflushed.begin();
            for (auto& undo : state.unflushed) {
                if (undo.ticket <= ticket) {
                    settled.push_back(std::move(undo));
                } else {
                    if (&*kept != &undo) *kept = std::move(undo);
                    ++kept;
                }
            }
            state.unflushed.erase(kept, state.unflushed.end());
        }
        // A span synced here may have moved from dirty to retiring meanwhile (a roll), and the
        // dirty one may have grown.
        for (const auto& span : spans) {
            if (!span) continue;
            auto settle_span = [&span](DirtySpan& now) {
                if (now.segment != span.segment) return;
                now.durable = std::max(now.durable, span.end);
                if (now.end <= now.durable) now.reset();
            };
            for (auto& now : state.retiring) settle_span(now);
            settle_span(state.dirty);
        }
        std::erase_if(state.retiring, [](const DirtySpan& span) { return !span; });
        flush_done_.notify_all();
        const auto ring = came_due ? due_ring_ : nullptr;
        if (ring || !settled.empty()) {
            lock.unlock();
            settled.clear();
            if (ring) (*ring)();
            lock.lock();
        }
    }
}

void Journal::on_due(std::function<void()> ring) {
    std::lock_guard lock(state_mutex_);
    due_ring_ = std::make_shared<const std::function<void()>>(std::move(ring));
}

}  // namespace quoravin::services::observability::journal
