/*
 * Moves a manual clock across the edges of the keeping time, then overfills the record.
 */
#include "services/lambda/lost_calls.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::lambda {
namespace {

using namespace std::chrono_literals;

TEST(LostCalls, KeepsALossForItsTimeAndTheNewestWithinTheBound) {
    const auto clock = std::make_shared<clock::ManualClock>();
    LostCalls calls(clock);
    const AwsError error("ServiceException", "The function runtime failed: lost", 500);
    EXPECT_FALSE(calls.lost("a"));
    calls.remember("a", error);
    clock->advance(LostCalls::keep - 1s);
    ASSERT_TRUE(calls.lost("a"));
    EXPECT_EQ(calls.lost("a")->debug_string(), error.debug_string());
    // Lost again: kept from the newer loss on, past the older one's turn.
    calls.remember("a", error);
    // The first loss is now 15 minutes and 1 second old, the second only 2 seconds.
    clock->advance(2s);
    EXPECT_TRUE(calls.lost("a"));
    clock->advance(LostCalls::keep);
    EXPECT_FALSE(calls.lost("a"));

    // The clock stands still here, so only the bound can drop these calls: 10,001 distinct ones
    // are one too many, and "0" goes.
    for (std::size_t i = 0; i <= LostCalls::most; ++i) calls.remember(std::to_string(i), error);
    EXPECT_FALSE(calls.lost("0"));
    EXPECT_TRUE(calls.lost("1"));
    EXPECT_TRUE(calls.lost(std::to_string(LostCalls::most)));
}

}  // namespace
}  // namespace quoravin::services::lambda
