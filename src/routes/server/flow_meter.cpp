#include "routes/server/flow_meter.hpp"

#include <algorithm>

namespace quoravin::routes::server {

FlowMeter::FlowMeter(FlowFloor floor) : floor_(floor) {}

std::uint64_t FlowMeter::quota() const {
    const auto millis = static_cast<std::uint64_t>(std::max<std::int64_t>(floor_.window.count(), 1));
    return std::max<std::uint64_t>(floor_.rate / 1000 * millis + floor_.rate % 1000 * millis / 1000, 1);
}

void FlowMeter::start() {
    if (started_) return;
    started_ = true;
    due_ = floor_.grace + std::max(floor_.window, std::chrono::milliseconds(1));
    owed_ = quota();
}

FlowMeter::Clock::time_point FlowMeter::waiting(Clock::time_point now) {
    if (floor_.rate == 0) return Clock::time_point::max();
    start();
    if (!wait_began_) wait_began_ = now;
    return *wait_began_ + (due_ - waited_);
}

void FlowMeter::moved(Clock::time_point now, std::uint64_t bytes) {
    if (floor_.rate == 0) return;
    if (wait_began_) {
        waited_ += now - *wait_began_;
        wait_began_.reset();
    }
    start();
    owed_ -= std::min(owed_, bytes);
    if (owed_ == 0) {
        // The next window opens now (the grace is never cut short), with no credit: bytes sent
        // early do not pay for a stall later.
        due_ = std::max<Clock::duration>(waited_, floor_.grace) +
               std::max(floor_.window, std::chrono::milliseconds(1));
        owed_ = quota();
    }
}

bool FlowMeter::behind(Clock::time_point now) const {
    if (floor_.rate == 0 || !started_) return false;
    auto waited = waited_;
    if (wait_began_) waited += now - *wait_began_;
    return waited >= due_ && owed_ > 0;
}

}  // namespace quoravin::routes::server
