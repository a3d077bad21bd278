/*
 * Sleeps for at least the given duration; zero or less returns without waiting.
 */
#include "clients/timer/timer.hpp"

#include <thread>

namespace quoravin::clients::timer {

void ThreadTimer::sleep(std::chrono::nanoseconds duration) const {
    std::this_thread::sleep_for(duration);
}

}  // namespace quoravin::clients::timer
