// Pace: the time that background loops keep and the waits between their rounds. Every wait ends
// at once when the process is asked to stop, so stopping never waits for a full period.
// SystemPace reads the injected clock and the process's shutdown signal; ManualPace is the test
// double whose time moves only when told to. Both are safe to share between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/lifecycle/shutdown.hpp"

namespace quoravin::services::loops {

class Pace {
  public:
    virtual ~Pace() = default;

    // Monotonic time since a reference instant fixed for the whole process.
    virtual std::chrono::nanoseconds now() const = 0;
    // Blocks until now() reaches `deadline` or stopping is asked for; false when stopping (also
    // at once when it was asked for before the call), true when the deadline was reached.
    virtual bool wait_until(std::chrono::nanoseconds deadline) const = 0;
    virtual bool stopping() const = 0;

    bool wait_for(std::chrono::nanoseconds delay) const { return wait_until(now() + delay); }
};

using PaceHandle = std::shared_ptr<const Pace>;

class SystemPace final : public Pace {
  public:
    SystemPace(clock::ClockHandle clock, lifecycle::ShutdownHandle shutdown);

    std::chrono::nanoseconds now() const override;
    bool wait_until(std::chrono::nanoseconds deadline) const override;
    bool stopping() const override;

  private:
    clock::ClockHandle clock_;
    lifecycle::ShutdownHandle shutdown_;
};

// Time moves with advance(), which also moves the monotonic and wall readings of the clock it
// shares, so that services under test and their loops see one time. Tests synchronise with the
// loop threads through await_waiting().
class ManualPace final : public Pace {
  public:
    explicit ManualPace(
        std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>());

    std::chrono::nanoseconds now() const override;
    bool wait_until(std::chrono::nanoseconds deadline) const override;
    bool stopping() const override;

    // Moves time forward and wakes the waits that it brings to their deadline.
    void advance(std::chrono::nanoseconds step);
    // Wakes every wait, now and later, with false.
    void stop();
    // Blocks until at least `count` waits are parked on deadlines still ahead, and returns the
    // earliest of their deadlines; throws std::runtime_error when that takes more than
    // `patience` of real time (a loop that never came back to wait).
    std::chrono::nanoseconds await_waiting(
        std::size_t count = 1,
        std::chrono::milliseconds patience = std::chrono::milliseconds(10'000)) const;

  private:
    std::shared_ptr<clock::ManualClock> clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::chrono::nanoseconds> parked_;  // deadlines of the waits under way
    bool stopped_ = false;
};

}  // namespace quoravin::services::loops
