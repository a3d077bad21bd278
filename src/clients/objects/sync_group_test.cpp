#include "clients/objects/sync_group.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quoravin::clients::objects {
namespace {

// Polls `condition` until it holds or five seconds passed.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SyncGroup, EveryCallerReturnsOnlyAfterASyncThatStartedAfterItsWrite) {
    // A write is a number drawn in order; a sync covers the writes drawn before it started.
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> durable{0};
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    SyncGroup group([&] {
        if (running.fetch_add(1) != 0) overlapped = true;
        const std::uint64_t covered = written.load();
        std::this_thread::yield();
        std::uint64_t seen = durable.load();
        while (seen < covered && !durable.compare_exchange_weak(seen, covered)) {
        }
        running.fetch_sub(1);
    });
    constexpr int kThreads = 16;
    constexpr int kWrites = 200;
    std::atomic<int> uncovered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i) {
                const std::uint64_t mine = ++written;
                group.sync();
                if (durable.load() < mine) ++uncovered;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(uncovered.load(), 0);
    EXPECT_FALSE(overlapped.load());
}

// The first sync is held until the test lets it go; the threads that arrive meanwhile wait for
// the second, which the table makes succeed or fail.
TEST(SyncGroup, CallersArrivingDuringASyncShareTheNextAndItsOutcome) {
    struct Case {
        const char* name;
        bool second_fails;
    };
    for (const Case& c : {Case{"shared sync succeeds", false}, Case{"shared sync fails", true}}) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> started{0};
        SyncGroup group([&] {
            const int round = ++started;
            if (round == 1) released.wait();
            if (round == 2 && c.second_fails) throw std::runtime_error("injected sync failure");
        });
        std::thread first([&] { group.sync(); });
        ASSERT_TRUE(eventually([&] { return started.load() == 1; }));

        constexpr int kLate = 8;
        std::atomic<int> failed{0};
        std::vector<std::thread> late;
        for (int i = 0; i < kLate; ++i) {
            late.emplace_back([&] {
                try {
                    group.sync();
                } catch (const std::runtime_error&) {
                    ++failed;
                }
            });
        }
        ASSERT_TRUE(eventually([&] { return group.waiting() == kLate; }));
        release.set_value();
        first.join();
        for (auto& thread : late) thread.join();

        EXPECT_EQ(started.load(), 2);  // one sync for all of the late callers
        EXPECT_EQ(failed.load(), c.second_fails ? kLate : 0);
        // None after the failed group inherits its failure.
        EXPECT_NO_THROW(group.sync());
        EXPECT_EQ(started.load(), 3);
    }
}

}  // namespace
}  // namespace quoravin::clients::objects
