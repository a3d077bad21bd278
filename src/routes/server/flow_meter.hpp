// FlowMeter: checks the bytes one peer moves against a FlowFloor, counting only the time spent
// waiting on that peer. Used by the one thread that reads the body or writes the reply; the
// deadline it publishes (FlowMark) may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "models/body_stream.hpp"

namespace quoravin::routes::server {

using models::body_stream::FlowFloor;

class FlowMeter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FlowMeter(FlowFloor floor);

    // A wait on the peer begins at `now`: the time by which it must have moved the bytes the
    // floor still asks for. Clock::time_point::max() when the floor asks for nothing.
    Clock::time_point waiting(Clock::time_point now);
    // The wait (if one began) ended at `now`, having moved `bytes`; the clock stops until the
    // next wait. A window whose bytes have all come opens the next one.
    void moved(Clock::time_point now, std::uint64_t bytes);
    // True when the bytes of the current window are late at `now`.
    bool behind(Clock::time_point now) const;

  private:
    void start();
    std::uint64_t quota() const;

    FlowFloor floor_;
    bool started_ = false;
    Clock::duration waited_{0};                 // waiting time before the current wait
    std::optional<Clock::time_point> wait_began_;
    Clock::duration due_{0};                    // waiting time by which `owed_` must have come
    std::uint64_t owed_ = 0;
};

// The deadline of a wait in progress, published for another thread: zero when no wait runs.
class FlowMark {
  public:
    void set(FlowMeter::Clock::time_point due) {
        due_.store(due.time_since_epoch().count(), std::memory_order_relaxed);
    }
    void clear() { due_.store(0, std::memory_order_relaxed); }
    // The deadline of the wait in progress, if one runs.
    std::optional<FlowMeter::Clock::time_point> due() const {
        const auto ticks = due_.load(std::memory_order_relaxed);
        if (ticks == 0) return std::nullopt;
        return FlowMeter::Clock::time_point(FlowMeter::Clock::duration(ticks));
    }

  private:
    std::atomic<FlowMeter::Clock::rep> due_{0};
};

}  // namespace quoravin::routes::server
