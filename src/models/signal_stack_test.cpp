#include "models/signal_stack.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "models/sanitizers.hpp"

namespace quoravin::models {
namespace {

TEST(SignalStack, AThreadStartsWithoutOneAndKeepsTheOneItIsGiven) {
    bool before = true;
    bool given = false;
    bool again = false;
    std::thread([&] {
        before = has_signal_stack();
        given = ensure_signal_stack() && has_signal_stack();
        again = ensure_signal_stack();
    }).join();
    // The address sanitizer gives every thread an alternate stack of its own.
    if (!address_sanitized) {
        EXPECT_FALSE(before);
    }
    EXPECT_TRUE(given);
    EXPECT_TRUE(again);
}

}  // namespace
}  // namespace quoravin::models
