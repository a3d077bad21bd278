#include "services/loops/pace.hpp"

#include <algorithm>
#include <stdexcept>

namespace quoravin::services::loops {

SystemPace::SystemPace(clock::ClockHandle clock, lifecycle::ShutdownHandle shutdown)
    : clock_(std::move(clock)), shutdown_(std::move(shutdown)) {}

std::chrono::nanoseconds SystemPace::now() const { return clock_->monotonic_now(); }

bool SystemPace::wait_until(std::chrono::nanoseconds deadline) const {
    // The clock's reading decides; the shutdown signal only supplies a wait that stopping ends.
    for (;;) {
        if (shutdown_->requested()) return false;
        auto left = deadline - clock_->monotonic_now();
        if (left <= std::chrono::nanoseconds::zero()) return true;
        if (shutdown_->wait_for(left)) return false;
    }
}

bool SystemPace::stopping() const { return shutdown_->requested(); }

ManualPace::ManualPace(std::shared_ptr<clock::ManualClock> clock) : clock_(std::move(clock)) {}

std::chrono::nanoseconds ManualPace::now() const { return clock_->monotonic_now(); }

bool ManualPace::wait_until(std::chrono::nanoseconds deadline) const {
    std::unique_lock lock(mutex_);
    parked_.push_back(deadline);
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || clock_->monotonic_now() >= deadline; });
    parked_.erase(std::find(parked_.begin(), parked_.end(), deadline));
    return !stopped_;
}

bool ManualPace::stopping() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void ManualPace::advance(std::chrono::nanoseconds step) {
    {
        std::lock_guard lock(mutex_);
        clock_->advance(step);
    }
    changed_.notify_all();
}

void ManualPace::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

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
    return *std::min_element(ahead.begin(), ahead.end());
}

}  // namespace quoravin::services::loops
