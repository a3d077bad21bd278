// Pace: the time that background loops keep and the waits between their rounds. Every wait ends
// at once when the process is asked to stop, so stopping never waits for a full period.
// A loop that awaits work running elsewhere waits on its Completion the same way, so that the
// work's end, the deadline and the stop each end the wait. SystemPace reads the injected clock
// and the process's shutdown signal; ManualPace is the test double whose time moves only when
// told to. Both are safe to share between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "services/loops/completion.hpp"

namespace quoravin::services::loops {

class Pace {
  public:
    virtual ~Pace() = default;

    // Monotonic time since a reference instant fixed for the whole process.
    virtual std::chrono::nanoseconds now() const = 0;
    // Blocks until now() reaches `deadline` or stopping is asked for; false when stopping (also
    // at once when it was asked for before the call), true when the deadline was reached.
    virtual bool wait_until(std::chrono::nanoseconds deadline) const = 0;
    // Blocks until the completion is finished or interrupted, now() reaches `deadline`, or
    // stopping is asked for; a finished completion is reported first.
    virtual Wake wait_until(std::chrono::nanoseconds deadline,
                            const Completion& completion) const = 0;
    virtual bool stopping() const = 0;

    bool wait_for(std::chrono::nanoseconds delay) const { return wait_until(now() + delay); }
};

using PaceHandle = std::shared_ptr<const Pace>;

class SystemPace final : public Pace {
  public:
    SystemPace(clock::ClockHandle clock, lifecycle::ShutdownHandle shutdown);

    std::chrono::nanoseconds now() const override;
    bool wait_until(std::chrono::nanoseconds deadline) const override;
    Wake wait_until(std::chrono::nanoseconds deadline,
                    const Completion& completion) const override;
    bool stopping() const override;

  private:
    // The completions waited on now, which the shutdown wakes (a completion's wait does not
    // park on the shutdown signal).
    struct Parked {
        std::mutex mutex;
        std::vector<const Completion*> completions;
    };

    clock::ClockHandle clock_;
    lifecycle::ShutdownHandle shutdown_;
    std::shared_ptr<Parked> parked_;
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
    Wake wait_until(std::chrono::nanoseconds deadline,
                    const Completion& completion) const override;
    bool stopping() const override;

    // Moves time forward and wakes the waits that it brings to their deadline.
    void advance(std::chrono::nanoseconds step);
    // Wakes every wait, now and later, with false.
    void stop();
    // Blocks until at least `count` waits (with or without a completion) are parked on deadlines still ahead, and returns the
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
    mutable std::vector<const Completion*> completions_;    // those of them on a completion
    std::atomic<bool> stopped_ = false;
};

}  // namespace quoravin::services::loops
