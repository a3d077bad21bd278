// Clock: the one source of time that services use, injected so that tests can set it.
// SystemClock reads the host's clocks; ManualClock is the test double. Both are safe to share
// between threads (held through std::shared_ptr<Clock>).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quoravin::services::clock {

// Wall-clock time in UTC with nanosecond resolution.
using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Milliseconds since the epoch, as records and tokens carry time.
inline std::int64_t millis(WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    // Time elapsed on a monotonic clock since a reference instant fixed for the whole process;
    // never decreases, also when the wall clock is set back.
    virtual std::chrono::nanoseconds monotonic_now() const = 0;
};

class SystemClock final : public Clock {
public:
    WallTime now() const override;
    // The reference instant is fixed by the first call in the process, which returns about zero.
    std::chrono::nanoseconds monotonic_now() const override;
};

// A clock that moves only when told to. Starts at the given wall time and a monotonic zero.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{});
    WallTime now() const override;
    std::chrono::nanoseconds monotonic_now() const override;

    // Moves both readings forward.
    void advance(std::chrono::nanoseconds step);
    // Sets the wall reading only (it may go back); the monotonic reading is untouched.
    void set(WallTime wall);

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    std::chrono::nanoseconds monotonic_{0};
};

using ClockHandle = std::shared_ptr<const Clock>;

}  // namespace quoravin::services::clock
