/*
 * Drives Passes from real threads and checks how often the passes run. A promise keeps the first
 * pass open while other callers arrive, and waiting() tells the test when they are all queued, so
 * no test relies on sleeping for a fixed time.
 */
#include "services/ecs/tasks/passes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quoravin::services::ecs::tasks {
namespace {

// Polls until `done` holds, for at most ten seconds.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(EcsPasses, CallersArrivingDuringAPassShareTheNextOne) {
    Passes passes;
    std::promise<void> release;
    auto held = release.get_future().share();
    std::atomic<int> runs{0};
    const auto pass = [&] {
        // Run 0 blocks until the promise is set; later runs go straight through.
        if (runs.fetch_add(1) == 0) held.wait();
    };
    std::thread first([&] { passes.await("r", pass); });
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    std::vector<std::thread> later;
    for (int i = 0; i < 3; ++i) later.emplace_back([&] { passes.await("r", pass); });
    // All three must be queued before the release, or one could arrive after pass 1 and need a
    // pass of its own.
    ASSERT_TRUE(eventually([&] { return passes.waiting() == 3; }));
    release.set_value();
    first.join();
    for (auto& t : later) t.join();
    // Pass 1 began before the three called, so they need number 2; one of them runs it and the
    // other two return on its end.
    EXPECT_EQ(runs.load(), 2);
    // A caller after that gets a pass of its own.
    passes.await("r", pass);
    EXPECT_EQ(runs.load(), 3);
}

TEST(EcsPasses, OnePassRunsAtATimeAcrossRegions) {
    Passes passes;
    std::promise<void> release;
    auto held = release.get_future().share();
    std::atomic<int> a{0}, b{0};
    std::thread first([&] {
        passes.await("a", [&] {
            ++a;
            held.wait();
        });
    });
    ASSERT_TRUE(eventually([&] { return a.load() == 1; }));
    std::thread second([&] { passes.await("b", [&] { ++b; }); });
    ASSERT_TRUE(eventually([&] { return passes.waiting() == 1; }));
    // Region "b" has no pass of its own running, so it is the shared permit that holds it back.
    EXPECT_EQ(b.load(), 0);
    release.set_value();
    first.join();
    second.join();
    EXPECT_EQ(b.load(), 1);
}

TEST(EcsPasses, AFailedPassEndsAndTheNextCallerRunsAgain) {
    Passes passes;
    int runs = 0;
    EXPECT_THROW(passes.await("r",
                              [&] {
                                  ++runs;
                                  throw std::runtime_error("poisoned");
                              }),
                 std::runtime_error);
    // Same thread as the failed call: had the throw left the permit taken, this would wait
    // forever.
    passes.await("r", [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(passes.waiting(), 0u);
}

}  // namespace
}  // namespace quoravin::services::ecs::tasks
