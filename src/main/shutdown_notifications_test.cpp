#include "main/shutdown_notifications.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quoravin {
namespace {

using namespace std::chrono_literals;

// Exits 0 when the handlers behave, else 1 after saying why on standard error.
[[noreturn]] void check_handlers() {
    auto fail = [](const char* why) {
        std::fputs(why, stderr);
        std::_Exit(1);
    };
    auto shutdown = shutdown_notifications();
    if (shutdown_notifications() != shutdown) fail("one signal per process");
    if (shutdown->requested()) fail("requested before any signal");

    auto woken = std::async(std::launch::async, [&] { return shutdown->wait_for(1h); });
    // Directed at this thread, so delivered before raise() returns.
    if (::raise(SIGINT) != 0) fail("SIGINT not raised");
    // Only a delivery ends the wait this early; the bound only keeps a fault from hanging.
    if (woken.wait_for(10min) != std::future_status::ready || !woken.get()) {
        fail("the waiter was not woken");
    }
    if (!shutdown->requested()) fail("not requested after SIGINT");

    // Still alive after more of either signal: the default action (termination) is gone.
    if (::raise(SIGTERM) != 0 || ::raise(SIGINT) != 0) fail("signals not raised");
    if (!shutdown->wait_for(0s)) fail("the request was lost");
    std::_Exit(0);
}

// The handlers stay for the life of the process, so they are installed in a child of their own:
// the test process keeps Ctrl-C, and every repetition starts from a process without them.
TEST(ShutdownNotificationsDeathTest, TheFirstSignalWakesWaitersAndLaterOnesAreAbsorbed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &before), 0);

    EXPECT_EXIT(check_handlers(), ::testing::ExitedWithCode(0), "^$");

    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the test process's Ctrl-C was changed";
}

}  // namespace
}  // namespace quoravin
