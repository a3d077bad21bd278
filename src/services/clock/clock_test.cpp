#include "services/clock/clock.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::clock {
namespace {

using namespace std::chrono_literals;

// Taken while the test program loads, before any test can read the system clock.
const auto program_start = std::chrono::steady_clock::now();

TEST(SystemClock, MonotonicReadingsStartNearZeroAndNeverDecrease) {
    SystemClock clock;
    // Readings count from the process's first one, which is no earlier than the program's
    // start, whichever test of this program read the clock first.
    auto since_start = std::chrono::steady_clock::now() - program_start;
    auto first = clock.monotonic_now();
    EXPECT_LE(first, since_start + 1s);
    auto previous = first;
    for (int i = 0; i < 1000; ++i) {
        auto next = clock.monotonic_now();
        EXPECT_GE(next, previous);
        previous = next;
    }
    auto wall = std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(clock.now() - wall), 5s);
}

TEST(ManualClock, WallTimeMayGoBackMonotonicTimeMayNot) {
    ManualClock clock(WallTime(1'700'000'000s));
    clock.advance(1500ms);
    EXPECT_EQ(clock.now(), WallTime(1'700'000'001'500ms));
    EXPECT_EQ(clock.monotonic_now(), 1500ms);
    clock.set(WallTime(1'600'000'000s));
    EXPECT_EQ(clock.now(), WallTime(1'600'000'000s));
    EXPECT_EQ(clock.monotonic_now(), 1500ms);
}

}  // namespace
}  // namespace quoravin::services::clock
