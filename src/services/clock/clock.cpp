/*
 * Serves time from the host's system and steady clocks in SystemClock, and from two readings under
 * one mutex in ManualClock, which `advance` moves together and `set` splits.
 */
#include "services/clock/clock.hpp"

namespace quoravin::services::clock {

WallTime SystemClock::now() const {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::nanoseconds SystemClock::monotonic_now() const {
    // A function-local static is initialised exactly once, race-free.
    static const auto reference = std::chrono::steady_clock::now();
    // The reference is fixed before this second reading is taken, so the difference cannot be
    // negative, even on the first call.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                reference);
}

ManualClock::ManualClock(WallTime start) : wall_(start) {}

WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

std::chrono::nanoseconds ManualClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    wall_ += step;
    monotonic_ += step;
}

void ManualClock::set(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

}  // namespace quoravin::services::clock
