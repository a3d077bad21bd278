#include "services/loops/periodic_timer.hpp"

namespace quoravin::services::loops {

PeriodicTimer::PeriodicTimer(PaceHandle pace, std::chrono::nanoseconds period)
    : pace_(std::move(pace)), period_(period) {}

bool PeriodicTimer::tick() {
    if (pace_->stopping()) return false;
    if (!start_) {
        start_ = pace_->now();
        next_ = 1;
        return true;
    }
    // Counting from the start, not from the last tick, keeps the schedule free of drift.
    auto due = *start_ + period_ * static_cast<std::int64_t>(next_);
    ++next_;
    return pace_->wait_until(due);
}

void run_periodic(PaceHandle pace, std::chrono::nanoseconds period,
                  const std::function<void()>& work) {
    PeriodicTimer timer(std::move(pace), period);
    while (timer.tick()) work();
}

}  // namespace quoravin::services::loops
