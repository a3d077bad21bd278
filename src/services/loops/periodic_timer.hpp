// PeriodicTimer: the schedule of a loop that runs every period. The first tick comes at once;
// tick k is due at the first tick's instant plus k periods. Work that runs past one or more due
// ticks is followed by those ticks at once, one after another, until the loop is back on its
// schedule: missed ticks are made up in a burst, never skipped, and ticks never overlap because
// the loop asks for the next one only after the work of the last. Owned by its loop's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "services/loops/pace.hpp"

namespace quoravin::services::loops {

class PeriodicTimer {
  public:
    PeriodicTimer(PaceHandle pace, std::chrono::nanoseconds period);

    // Waits for the next tick; false when the process is stopping, and from then on.
    bool tick();

  private:
    PaceHandle pace_;
    std::chrono::nanoseconds period_;
    std::optional<std::chrono::nanoseconds> start_;
    std::uint64_t next_ = 0;
};

// Runs `work` at every tick of a timer of the given period until the process stops. The work
// must not throw (wrap it in run_round).
void run_periodic(PaceHandle pace, std::chrono::nanoseconds period,
                  const std::function<void()>& work);

}  // namespace quoravin::services::loops
