#include "routes/server/flow_meter.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::server {
namespace {

using namespace std::chrono_literals;
using Clock = FlowMeter::Clock;

// 1,000 bytes a second, owed every second after a grace of two.
const FlowFloor floor_of_1000{1000, 2s, 1s};
const Clock::time_point t0{};

TEST(FlowMeter, NoRateAsksForNothing) {
    FlowMeter meter(FlowFloor{});
    EXPECT_EQ(meter.waiting(t0), Clock::time_point::max());
    meter.moved(t0 + 1h, 0);
    EXPECT_FALSE(meter.behind(t0 + 2h));
}

TEST(FlowMeter, TheFirstWindowEndsAfterTheGrace) {
    FlowMeter meter(floor_of_1000);
    EXPECT_EQ(meter.waiting(t0), t0 + 3s);
    EXPECT_FALSE(meter.behind(t0 + 2999ms));
    EXPECT_TRUE(meter.behind(t0 + 3s));
    // A wait still running keeps its deadline.
    EXPECT_EQ(meter.waiting(t0 + 1s), t0 + 3s);
}

TEST(FlowMeter, OnlyWaitingOnThePeerCounts) {
    FlowMeter meter(floor_of_1000);
    meter.waiting(t0);
    meter.moved(t0 + 2s, 500);
    // An hour of the server's own work between reads is not the peer's.
    EXPECT_FALSE(meter.behind(t0 + 1h));
    EXPECT_EQ(meter.waiting(t0 + 1h), t0 + 1h + 1s);
    meter.moved(t0 + 1h + 500ms, 499);
    EXPECT_EQ(meter.waiting(t0 + 2h), t0 + 2h + 500ms);
    EXPECT_TRUE(meter.behind(t0 + 2h + 500ms));
}

TEST(FlowMeter, AWindowPaidOpensTheNextWithoutCredit) {
    FlowMeter meter(floor_of_1000);
    meter.waiting(t0);
    // Paid during the grace: the next window still opens only when the grace ends.
    meter.moved(t0 + 100ms, 1000);
    EXPECT_EQ(meter.waiting(t0 + 100ms), t0 + 3s);
    meter.moved(t0 + 2500ms, 1000);
    // Ten windows' worth at once buys one window, no more.
    meter.waiting(t0 + 2500ms);
    meter.moved(t0 + 2600ms, 10'000);
    EXPECT_EQ(meter.waiting(t0 + 2600ms), t0 + 3600ms);
    EXPECT_TRUE(meter.behind(t0 + 3600ms));
}

TEST(FlowMeter, MarksPublishTheWaitInProgress) {
    FlowMark mark;
    EXPECT_FALSE(mark.due());
    mark.set(t0 + 5s);
    EXPECT_EQ(mark.due(), t0 + 5s);
    mark.clear();
    EXPECT_FALSE(mark.due());
}

}  // namespace
}  // namespace quoravin::routes::server
