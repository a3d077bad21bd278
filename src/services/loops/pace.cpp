/*
 * Puts loops to sleep until a deadline on a monotonic clock, and ends the sleep early on a stop or
 * when awaited work finishes. One pace sleeps in real time, the other until its clock is advanced
 * by hand. A wait on a completion lists the completion's address while it lasts, so that a stop or
 * a clock move can reach it. Wakers lock the list first and the completion second, so a waiter
 * never takes the list's mutex while holding the completion's.
 */
#include "services/loops/pace.hpp"

#include <algorithm>
#include <stdexcept>

namespace quoravin::services::loops {

namespace {

// Wakes the wait on each completion; the caller holds what guards the list.
void wake(const std::vector<const Completion*>& completions) {
    // `notify` locks the completion's mutex, so the caller must not hold it already.
    for (const auto* completion : completions) completion->notify();
}

}  // namespace

SystemPace::SystemPace(clock::ClockHandle clock, lifecycle::ShutdownHandle shutdown)
    : clock_(std::move(clock)), shutdown_(std::move(shutdown)), parked_(std::make_shared<Parked>()) {
    // The hook holds the list weakly, so a shutdown requested after this pace is gone finds
    // nothing to wake.
    shutdown_->on_request([weak = std::weak_ptr<Parked>(parked_)] {
        if (const auto parked = weak.lock()) {
            std::lock_guard lock(parked->mutex);
            wake(parked->completions);
        }
    });
}

std::chrono::nanoseconds SystemPace::now() const { return clock_->monotonic_now(); }

bool SystemPace::wait_until(std::chrono::nanoseconds deadline) const {
    // The clock's reading decides; the shutdown signal only supplies a wait that stopping ends.
    for (;;) {
        if (shutdown_->requested()) return false;
        auto left = deadline - clock_->monotonic_now();
        if (left <= std::chrono::nanoseconds::zero()) return true;
        // A wait that times out leads back to the clock, which may still show time left; the loop
        // then waits for the remainder.
        if (shutdown_->wait_for(left)) return false;
    }
}

Wake SystemPace::wait_until(std::chrono::nanoseconds deadline,
                            const Completion& completion) const {
    {
        std::lock_guard lock(parked_->mutex);
        // Listed before the flags are read: a shutdown requested earlier is seen by the check
        // below, and a later one finds this entry to wake.
        parked_->completions.push_back(&completion);
    }
    Wake wake = Wake::stopping;
    {
        std::unique_lock lock(completion.mutex_);
        for (;;) {
            if (completion.finished_) {
                wake = Wake::finished;
                break;
            }
            // The shutdown's flag is set before its hook takes this lock to wake us.
            if (completion.interrupted_ || shutdown_->requested()) break;
            const auto left = deadline - clock_->monotonic_now();
            if (left <= std::chrono::nanoseconds::zero()) {
                wake = Wake::elapsed;
                break;
            }
            // Waking proves nothing by itself, so the loop tests the flags and the clock again.
            completion.changed_.wait_for(lock, left);
        }
    }
    std::lock_guard lock(parked_->mutex);
    auto& completions = parked_->completions;
    // The pointer refers to the caller's object and must leave the list before this returns.
    completions.erase(std::find(completions.begin(), completions.end(), &completion));
    return wake;
}

bool SystemPace::stopping() const { return shutdown_->requested(); }

ManualPace::ManualPace(std::shared_ptr<clock::ManualClock> clock) : clock_(std::move(clock)) {}

std::chrono::nanoseconds ManualPace::now() const { return clock_->monotonic_now(); }

bool ManualPace::wait_until(std::chrono::nanoseconds deadline) const {
    std::unique_lock lock(mutex_);
    parked_.push_back(deadline);
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || clock_->monotonic_now() >= deadline; });
    // Loops may share a deadline; equal entries are interchangeable, so each waiter removes just
    // one.
    parked_.erase(std::find(parked_.begin(), parked_.end(), deadline));
    // A stop wins even when the deadline has passed too.
    return !stopped_;
}

Wake ManualPace::wait_until(std::chrono::nanoseconds deadline,
                            const Completion& completion) const {
    {
        std::lock_guard lock(mutex_);
        parked_.push_back(deadline);
        completions_.push_back(&completion);
        changed_.notify_all();
    }
    Wake wake = Wake::stopping;
    {
        // advance() and stop() change what this reads before they take this lock to wake us.
        std::unique_lock lock(completion.mutex_);
        completion.changed_.wait(lock, [&] {
            return completion.finished_ || completion.interrupted_ || stopped_ ||
                   clock_->monotonic_now() >= deadline;
        });
        if (completion.finished_) {
            wake = Wake::finished;
        } else if (!completion.interrupted_ && !stopped_) {
            // Neither finished, interrupted nor stopped, so the deadline is what ended the wait.
            wake = Wake::elapsed;
        }
    }
    std::lock_guard lock(mutex_);
    parked_.erase(std::find(parked_.begin(), parked_.end(), deadline));
    completions_.erase(std::find(completions_.begin(), completions_.end(), &completion));
    changed_.notify_all();
    return wake;
}

bool ManualPace::stopping() const { return stopped_; }

void ManualPace::advance(std::chrono::nanoseconds step) {
    {
        std::lock_guard lock(mutex_);
        clock_->advance(step);
        // Completion waits sleep on their own condition variable, which the notification of
        // `changed_` below does not reach.
        wake(completions_);
    }
    changed_.notify_all();
}

void ManualPace::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        wake(completions_);
    }
    changed_.notify_all();
}

// Counts only deadlines still ahead of the clock. After a move to 5 s, a loop that was parked for
// 5 s is ignored until it parks again, say for 12 s, so the answer is not a stale deadline.
std::chrono::nanoseconds ManualPace::await_waiting(std::size_t count,
                                                   std::chrono::milliseconds patience) const {
    std::unique_lock lock(mutex_);
    std::vector<std::chrono::nanoseconds> ahead;
    auto enough = [&] {
        ahead.clear();
        auto now = clock_->monotonic_now();
        for (auto deadline : parked_) {
            if (deadline > now) ahead.push_back(deadline);
        }
        return ahead.size() >= count;
    };
    if (!changed_.wait_for(lock, patience, enough)) {
        throw std::runtime_error("no loop came back to wait in time");
    }
    // `ahead` was filled by the last check, and the lock has been held since.
    return *std::min_element(ahead.begin(), ahead.end());
}

}  // namespace quoravin::services::loops
