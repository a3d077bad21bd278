#include "clients/catalog/change_log.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "clients/catalog/log_replay.hpp"
#include "clients/catalog/paths.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog {

namespace {

AwsError sync_failed() { return AwsError::internal("Cannot sync catalog transaction"); }

std::string text_of(const std::exception& error) {
    if (const auto* aws = dynamic_cast<const AwsError*>(&error)) return aws->message;
    return error.what();
}

}  // namespace

ChangeLog::ChangeLog(std::filesystem::path directory, std::string name, std::string name_space,
                     std::shared_ptr<const protection::SecretProtector> protector,
                     Options options, std::shared_ptr<LogFiles> files)
    : directory_(std::move(directory)),
      name_(std::move(name)),
      namespace_(std::move(name_space)),
      protector_(std::move(protector)),
      options_(options),
      files_(std::move(files)) {
    private_directory(directory_);
}

ChangeLog::~ChangeLog() {
    halt();
    if (current_.fd >= 0) files_->close(current_.fd);
}

void ChangeLog::halt() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    checkpoint_wanted_.notify_all();
    if (checkpoints_.joinable()) checkpoints_.join();
}

void ChangeLog::replay(bool checkpointed,
                       const std::function<void(std::string_view record)>& apply) {
    const log::Replayed replayed = log::replay_segments(directory_, name_, namespace_,
                                                        protector_.get(), checkpointed, apply);
    std::lock_guard lock(mutex_);
    replayed_ = true;
    last_staged_ = settled_ = replayed.last_sequence;
    staging_generation_ = replayed.last_generation + 1;
    next_predecessor_ = replayed.tail;
    if (checkpointed && replayed.last_generation == 0) {
        // Every segment went into the checkpoint: the next one names a first segment gone
        // before it, so that it never reads as the log of a catalog that was never
        // checkpointed, should the checkpoint go missing.
        staging_generation_ = 2;
        next_predecessor_ = {1, 0};
    }
    bytes_since_cut_ = replayed.bytes;
}

void ChangeLog::start(SnapshotHook hook, std::string display_name, std::uint64_t document_bytes) {
    std::lock_guard lock(mutex_);
    if (checkpoints_.joinable()) throw std::logic_error("change log started twice");
    hook_ = std::move(hook);
    display_name_ = std::move(display_name);
    last_checkpoint_bytes_ = document_bytes;
    checkpoints_ = std::thread([this] { run_checkpoints(); });
}

std::uint64_t ChangeLog::stage(std::string record, Change change, std::uint64_t after) {
    if (record.size() > log::max_record_bytes) {
        throw AwsError::internal("Catalog exceeds storage limit");
    }
    bool wake = false;
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(mutex_);
        // Segments on disk decide the next generation; only the replay reads them.
        if (!replayed_) throw std::logic_error("change log staged before its replay");
        if (after != 0 && failed_locked(after)) return 0;
        sequence = ++last_staged_;
        bytes_since_cut_ += record.size();
        staged_.push_back({sequence, staging_generation_, std::move(record)});
        if (change == Change::configuration && !configuration_due_) {
            configuration_due_ = std::chrono::steady_clock::now() + options_.configuration_delay;
            wake = true;
        }
        wake = wake || checkpoint_due(std::chrono::steady_clock::now());
    }
    if (wake) checkpoint_wanted_.notify_all();
    return sequence;
}

void ChangeLog::wait(std::uint64_t sequence) {
    if (!settle_through(sequence)) throw sync_failed();
}

bool ChangeLog::settle_through(std::uint64_t sequence) {
    std::unique_lock lock(mutex_);
    if (sequence > last_staged_) throw std::logic_error("waiting for a record never staged");
    Waiter me;
    const auto registered = waiters_.emplace(sequence, &me);
    // Once released, the waiter stays until the release is told: whoever released it still
    // holds it.
    const auto leave = [&] {
        if (!lock.owns_lock()) lock.lock();
        if (!me.released) {
            waiters_.erase(registered);
            return;
        }
        lock.unlock();
        std::unique_lock mine(me.mutex);
        me.wake.wait(mine, [&] { return me.delivered; });
    };
    try {
        while (sequence > settled_ || repair_due()) {
            if (repair_due()) {
                repair(lock);
            } else if (may_write()) {
                // This waiter writes for everyone staged so far.
                write_next(lock);
            } else {
                std::unique_lock mine(me.mutex);
                lock.unlock();
                me.wake.wait(mine, [&] { return me.nudged || me.delivered; });
                me.nudged = false;
                if (me.delivered) {
                    mine.unlock();
                    return !failed(sequence);
                }
                mine.unlock();
                lock.lock();
            }
        }
    } catch (...) {
        leave();
        throw;
    }
    const bool ok = !failed_locked(sequence);
    leave();
    return ok;
}

bool ChangeLog::may_write() const {
    if (appending_ || damaged_ || staged_.empty()) return false;
    if (in_flight_ == 0) return true;
    // A batch for another segment waits until no flush uses the open one.
    return in_flight_ < std::max<std::size_t>(options_.concurrent_flushes, 1) &&
           staged_.front().generation == open_generation_ &&
           staged_.back().generation == open_generation_;
}

bool ChangeLog::repair_due() const { return damaged_ && in_flight_ == 0 && !appending_; }

void ChangeLog::write_next(std::unique_lock<std::mutex>& lock) {
    std::vector<Staged> batch(std::make_move_iterator(staged_.begin()),
                              std::make_move_iterator(staged_.end()));
    staged_.clear();
    appending_ = true;
    ++in_flight_;
    const std::uint64_t ticket = next_ticket_++;
    flushing_.push_back({ticket, batch.back().sequence});
    lock.unlock();
    const std::optional<Written> written = append_batch(batch);
    lock.lock();
    appending_ = false;
    bool flushed = false;
    if (written) {
        open_generation_ = written->generation;
        // The next batch is written and flushed while this one's flush runs.
        if (may_write()) wake_waiters();
        const auto released = std::exchange(releasing_, {});
        lock.unlock();
        deliver(released);
        flushed = files_->sync(written->fd);
        if (written->own) files_->close(written->fd);
        if (!flushed) {
            spdlog::error("Catalog log {} write failed: {}", name_, sync_failed().message);
        }
        lock.lock();
    }
    --in_flight_;
    finish(ticket, flushed, written ? written->generation : 0, written ? written->end : 0);
    wake_waiters();
    deliver_released(lock);
}

void ChangeLog::finish(std::uint64_t ticket, bool flushed, std::uint64_t generation,
                       std::uint64_t end) {
    // Empty when a failure settled this batch already.
    if (flushing_.empty() || ticket < flushing_.front().ticket) return;
    auto& mine = flushing_[ticket - flushing_.front().ticket];
    if (flushed) {
        mine.done = true;
        mine.generation = generation;
        mine.end = end;
        // Settled in log order: a batch counts once every earlier one is durable.
        while (!flushing_.empty() && flushing_.front().done) {
            settled_ = flushing_.front().last;
            durable_generation_ = flushing_.front().generation;
            durable_end_ = flushing_.front().end;
            flushing_.pop_front();
        }
        return;
    }
    // Everything not yet durable fails, also what was staged meanwhile and what other flushes
    // running beside this one wrote (a failed write-back may be reported to any of them): the
    // service restores those changes newest first, and the next change starts a new segment.
    const std::uint64_t first = settled_ + 1;
    if (!failed_.empty() && failed_.back().second + 1 == first) {
        failed_.back().second = last_staged_;
    } else {
        failed_.emplace_back(first, last_staged_);
    }
    staged_.clear();
    flushing_.clear();
    settled_ = last_staged_;
    ++staging_generation_;
    ++failures_;
    failed_end_ = failed_.back().second;
    damaged_ = true;
}

void ChangeLog::repair(std::unique_lock<std::mutex>& lock) {
    appending_ = true;
    // What the open segment holds up to the last settled batch; nothing when that batch ended
    // in an earlier segment.
    const std::uint64_t durable =
        current_.fd >= 0 && durable_generation_ == current_.generation ? durable_end_ : 0;
    lock.unlock();
    abandon_segment(durable);
    lock.lock();
    appending_ = false;
    damaged_ = false;
    open_generation_ = 0;
    wake_waiters();
    deliver_released(lock);
}

void ChangeLog::wake_waiters() {
    // Waking every waiter would have them all contend for the lock at every flush.
    while (!waiters_.empty() && waiters_.begin()->first <= settled_) {
        Waiter* settled = waiters_.begin()->second;
        settled->released = true;
        releasing_.push_back(settled);
        waiters_.erase(waiters_.begin());
    }
    if (waiters_.empty()) return;
    // The waiter of the oldest staged record writes the next batch; else the oldest still open
    // looks again.
    if (!staged_.empty()) {
        const auto writer = waiters_.lower_bound(staged_.front().sequence);
        if (writer != waiters_.end()) {
            nudge(*writer->second);
            return;
        }
    }
    nudge(*waiters_.begin()->second);
}

void ChangeLog::nudge(Waiter& waiter) {
    std::lock_guard lock(waiter.mutex);
    waiter.nudged = true;
    waiter.wake.notify_one();
}

void ChangeLog::deliver(const std::vector<Waiter*>& released) {
    for (Waiter* waiter : released) {
        // Told under its own lock, so that it cannot go before this is done with it.
        std::lock_guard lock(waiter->mutex);
        waiter->delivered = true;
        waiter->wake.notify_one();
    }
}

void ChangeLog::deliver_released(std::unique_lock<std::mutex>& lock) {
    if (releasing_.empty()) return;
    const auto released = std::exchange(releasing_, {});
    lock.unlock();
    deliver(released);
    lock.lock();
}

std::uint64_t ChangeLog::last_staged() const { return last_staged_.load(); }

bool ChangeLog::failed(std::uint64_t sequence) const {
    // Above the newest failed range nothing has failed; that range grows under the lock only.
    if (sequence > failed_end_.load()) return false;
    std::lock_guard lock(mutex_);
    return failed_locked(sequence);
}

std::uint64_t ChangeLog::failures() const { return failures_.load(); }

bool ChangeLog::failed_locked(std::uint64_t sequence) const {
    const auto range = std::upper_bound(
        failed_.begin(), failed_.end(), sequence,
        [](std::uint64_t value, const auto& failed) { return value < failed.first; });
    return range != failed_.begin() && sequence <= std::prev(range)->second;
}

std::optional<ChangeLog::Written> ChangeLog::append_batch(const std::vector<Staged>& batch) {
    int flush_fd = -1;
    try {
        std::size_t begin = 0;
        while (begin < batch.size()) {
            const std::uint64_t generation = batch[begin].generation;
            std::size_t end = begin;
            while (end < batch.size() && batch[end].generation == generation) ++end;
            if (current_.fd < 0 || current_.generation != generation) {
                if (flush_fd >= 0) files_->close(std::exchange(flush_fd, -1));
                if (current_.fd >= 0) {
                    // No other batch uses this segment now. The next header names only
                    // durable bytes of it.
                    if (!files_->sync(current_.fd)) throw sync_failed();
                    next_predecessor_ = {current_.generation, current_.written};
                    files_->close(current_.fd);
                    current_ = {};
                }
                open_segment(generation);
            }
            if (flush_fd < 0 && options_.concurrent_flushes > 1) {
                // Opened before the batch's bytes are written, so its flush hears of their
                // write-back failing.
                flush_fd = files_->open_for_sync(
                    directory_ / log::segment_file_name(name_, current_.generation));
                if (flush_fd < 0) throw sync_failed();
            }
            append(batch, begin, end);
            begin = end;
        }
        // One flush at a time flushes the segment's own descriptor.
        if (flush_fd < 0) return Written{current_.fd, false, current_.generation, current_.written};
        return Written{std::exchange(flush_fd, -1), true, current_.generation, current_.written};
    } catch (const std::exception& error) {
        spdlog::error("Catalog log {} write failed: {}", name_, text_of(error));
        if (flush_fd >= 0) files_->close(flush_fd);
        return std::nullopt;
    }
}

void ChangeLog::open_segment(std::uint64_t generation) {
    const int fd = files_->create(directory_ / log::segment_file_name(name_, generation));
    if (fd < 0) throw AwsError::internal("Cannot create catalog transaction");
    current_ = {generation, fd, 0};
    if (!files_->sync_directory(directory_)) throw AwsError::internal("Cannot sync catalog directory");
    const std::string header =
        log::header_block(next_predecessor_, {generation, 0}, namespace_, protector_.get());
    if (!files_->write(fd, header)) throw sync_failed();
    current_.written = header.size();
}

void ChangeLog::append(const std::vector<Staged>& batch, std::size_t begin, std::size_t end) {
    // One seal per block, never per record; blocks hold whole records, read where they are
    // staged.
    std::vector<std::string_view> records;
    std::size_t block_bytes = 0;
    std::uint64_t first_sequence = 0;
    const auto flush_block = [&] {
        if (records.empty()) return;
        log::record_block(first_sequence, records, {current_.generation, current_.written},
                          namespace_, protector_.get(), block_);
        if (!files_->write(current_.fd, block_)) throw sync_failed();
        current_.written += block_.size();
        if (block_.capacity() > kKeptBlockBytes) std::string().swap(block_);
        records.clear();
        block_bytes = 0;
    };
    for (std::size_t i = begin; i < end; ++i) {
        if (!records.empty() && block_bytes + batch[i].record.size() > log::block_target_bytes) {
            flush_block();
        }
        if (records.empty()) first_sequence = batch[i].sequence;
        records.push_back(batch[i].record);
        block_bytes += batch[i].record.size();
    }
    flush_block();
}

void ChangeLog::abandon_segment(std::uint64_t durable) {
    if (current_.fd < 0) return;
    if (durable > 0) {
        // The next header excludes the failed bytes anyway; cutting them is for tidiness.
        (void)files_->truncate(current_.fd, durable);
        next_predecessor_ = {current_.generation, durable};
        files_->close(current_.fd);
    } else {
        // Nothing of this segment ever counted; its successor names the one before it.
        files_->close(current_.fd);
        if (files_->remove(directory_ / log::segment_file_name(name_, current_.generation))) {
            (void)files_->sync_directory(directory_);
        }
    }
    current_ = {};
}

void ChangeLog::cut() {
    std::lock_guard lock(mutex_);
    cut_sequence_ = last_staged_;
    cut_after_failure_ = failed_locked(cut_sequence_);
    cut_generation_ = ++staging_generation_;
    bytes_since_cut_ = 0;
    configuration_due_.reset();
}

void ChangeLog::checkpoint() {
    std::lock_guard one(checkpoint_mutex_);
    if (!hook_) throw std::logic_error("change log checkpoint without a snapshot hook");
    {
        std::lock_guard lock(mutex_);
        cut_generation_ = 0;
    }
    const Writer writer = hook_();
    std::uint64_t sequence = 0;
    std::uint64_t generation = 0;
    bool after_failure = false;
    {
        std::lock_guard lock(mutex_);
        sequence = cut_sequence_;
        generation = cut_generation_;
        after_failure = cut_after_failure_;
    }
    if (generation == 0) throw std::logic_error("snapshot hook did not cut the change log");
    // The copy may hold only durable changes: a failed one would come back from the document.
    // The newest record failing before the cut is fine (the hook restored every failed change
    // after it cut); failing later means the copy may hold it.
    if (sequence > 0 && !settle_through(sequence) && !after_failure) throw sync_failed();
    const std::uint64_t document_bytes = writer();
    {
        std::lock_guard lock(mutex_);
        last_checkpoint_bytes_ = document_bytes;
        checkpointed_ = std::max(checkpointed_, sequence);
        cut_generation_ = 0;
    }
    remove_segments_before(generation);
    let_go_of_removed(generation);
}

// The segment appends last wrote may be one just removed: while no append or flush uses it, it
// is closed now rather than at the next append, so that an idle log holds no removed file (and
// its disk space). Every change in it is durable (the checkpoint settled through them), so the
// next segment's header names it as a switch at the next append would.
void ChangeLog::let_go_of_removed(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (appending_ || damaged_ || in_flight_ > 0 || current_.fd < 0 ||
        current_.generation >= generation) {
        return;
    }
    next_predecessor_ = {current_.generation, current_.written};
    files_->close(current_.fd);
    current_ = {};
}

void ChangeLog::remove_segments_before(std::uint64_t generation) {
    // Oldest first, so that a crash midway leaves a suffix of the log.
    bool removed = false;
    for (const auto& segment : log::list_segments(directory_, name_)) {
        if (segment.generation >= generation) break;
        if (!files_->remove(segment.path)) {
            throw AwsError::internal("Cannot remove catalog log segment");
        }
        removed = true;
    }
    if (removed && !files_->sync_directory(directory_)) {
        throw AwsError::internal("Cannot sync catalog directory");
    }
}

void ChangeLog::stop() {
    halt();
    bool logged = false;
    {
        std::lock_guard lock(mutex_);
        logged = hook_ && (last_staged_ > checkpointed_ || bytes_since_cut_ > 0);
    }
    if (logged) checkpoint();
}

bool ChangeLog::checkpoint_due(std::chrono::steady_clock::time_point now) const {
    if (retry_due_) return now >= *retry_due_;
    if (configuration_due_ && now >= *configuration_due_) return true;
    return bytes_since_cut_ > std::max(options_.checkpoint_bytes, last_checkpoint_bytes_);
}

void ChangeLog::run_checkpoints() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!checkpoint_due(std::chrono::steady_clock::now())) {
            std::optional<std::chrono::steady_clock::time_point> deadline = retry_due_;
            if (!deadline) deadline = configuration_due_;
            if (deadline) {
                checkpoint_wanted_.wait_until(lock, *deadline);
            } else {
                checkpoint_wanted_.wait(lock);
            }
            continue;
        }
        lock.unlock();
        std::optional<std::string> failure;
        try {
            checkpoint();
        } catch (const std::exception& error) {
            failure = text_of(error);
        }
        lock.lock();
        if (!failure) {
            retry_due_.reset();
            retry_delay_ = std::chrono::milliseconds{0};
            continue;
        }
        spdlog::error("{} checkpoint failed: {}", display_name_, *failure);
        retry_delay_ = retry_delay_.count() == 0
                           ? options_.retry_first
                           : std::min(retry_delay_ * 2, options_.retry_longest);
        retry_due_ = std::chrono::steady_clock::now() + retry_delay_;
    }
}

}  // namespace quoravin::clients::catalog
