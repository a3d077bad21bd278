#include "main/fatal_signals.hpp"

#include <signal.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "models/signal_stack.hpp"

namespace quoravin {
namespace {

// Never reached: keeps the recursion below from being infinite in the compiler's eyes.
volatile int bottom = -1;

// Recurses until the thread's stack is gone, a kilobyte a frame.
int overflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == bottom) return frame[0];
    return overflow(depth + 1) + frame[0];
}

struct FatalCase {
    int signal_number;
    const char* name;
};

class FatalSignalDeathTest : public ::testing::TestWithParam<FatalCase> {};

// The handlers stay for the life of the process, so they are installed in the dying child only.
TEST_P(FatalSignalDeathTest, LeavesTheSignalAndItsFramesThenDiesOfIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& fatal = GetParam();
    std::string said = std::string("^quoravin: fatal signal ") +
                       std::to_string(fatal.signal_number) + " \\(" + fatal.name +
                       "\\) sent by pid [0-9]+; backtrace:\n" +
                       // backtrace_symbols_fd's frames: "binary(symbol+0xoffset) [0xaddress]".
                       "(.*\\[0x[0-9a-f]+\\]\n)+$";
    EXPECT_EXIT(
        {
            install_fatal_reports();
            ::raise(fatal.signal_number);
        },
        ::testing::KilledBySignal(fatal.signal_number), said);
}

INSTANTIATE_TEST_SUITE_P(Each, FatalSignalDeathTest,
                         ::testing::Values(FatalCase{SIGSEGV, "SIGSEGV"},
                                           FatalCase{SIGBUS, "SIGBUS"}, FatalCase{SIGFPE, "SIGFPE"},
                                           FatalCase{SIGILL, "SIGILL"},
                                           FatalCase{SIGABRT, "SIGABRT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatalSignalDeathTest, AFaultNamesItsAddress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install_fatal_reports();
            *static_cast<volatile int*>(reinterpret_cast<void*>(0x10)) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^quoravin: fatal signal 11 \\(SIGSEGV\\) at address 0x10; backtrace:\n");
}

// What a request that recursed past its stack leaves: the report, written on the thread's
// alternate stack, which every serving thread has.
TEST(FatalSignalDeathTest, AThreadThatOverflowsItsStackLeavesItsReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install_fatal_reports();
            std::thread([] {
                models::ensure_signal_stack();
                static_cast<void>(overflow(0));
            }).join();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^quoravin: fatal signal 11 \\(SIGSEGV\\) at address 0x[0-9a-f]+; backtrace:\n");
}

TEST(FatalSignalDeathTest, AnUncaughtExceptionLeavesItsMessageAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install_fatal_reports();
            // Off the test's thread, where the death test does not catch it.
            std::thread([] { throw std::runtime_error("the ledger is gone"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT),
        "^quoravin: terminate called: the ledger is gone \\([^)]*runtime_error\\)\n"
        "quoravin: fatal signal 6 \\(SIGABRT\\) sent by pid [0-9]+; backtrace:\n");
}

}  // namespace
}  // namespace quoravin
