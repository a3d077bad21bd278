#include "main/shutdown_notifications.hpp"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

namespace quoravin {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownNotifications, TheFirstSignalWakesWaitersAndLaterOnesAreAbsorbed) {
    auto shutdown = shutdown_notifications();
    EXPECT_EQ(shutdown_notifications(), shutdown) << "one signal per process";
    EXPECT_FALSE(shutdown->requested());

    auto started = std::chrono::steady_clock::now();
    std::thread waiter([&] { EXPECT_TRUE(shutdown->wait_for(60s)); });
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "woken at once, not after 60 s";
    EXPECT_TRUE(shutdown->requested());

    // Still alive after more of either signal: the default action (termination) is gone.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(shutdown->wait_for(0s));
}

}  // namespace
}  // namespace quoravin
