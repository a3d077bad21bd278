#include "services/lifecycle/shutdown.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace quoravin::services::lifecycle {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownSignal, WakesAWaiterAtOnceNotAtTheEndOfItsPeriod) {
    ShutdownSignal signal;
    auto started = std::chrono::steady_clock::now();
    std::thread stopper([&] { signal.request(); });
    EXPECT_TRUE(signal.wait_for(1h));
    stopper.join();
    // Only a wake-up ends the wait this early: no load stretches a wake-up to half an hour.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30min);
}

TEST(ShutdownSignal, RequestBeforeWaitAndTimeouts) {
    ShutdownSignal signal;
    EXPECT_FALSE(signal.wait_for(1ms));
    signal.request();
    signal.request();
    EXPECT_TRUE(signal.requested());
    EXPECT_TRUE(signal.wait_for(0s));
    signal.wait();
}

}  // namespace
}  // namespace quoravin::services::lifecycle
