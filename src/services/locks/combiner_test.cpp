/*
 * Drives one Combiner from several threads in an arranged order, so that the content of each batch
 * is known in advance. In both tests the run callback blocks on a mutex that the test thread
 * holds, which keeps the first batch running while the other submitters queue up one at a time
 * behind it. Releasing that mutex lets the queue drain, and the results are read after the threads
 * are joined.
 */
#include "services/locks/combiner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quoravin::services::locks {
namespace {

struct Item {
    int value = 0;
    int batch = -1;  // which batch ran it
};

TEST(Combiner, WaitersJoinOneBatchInQueueOrderAndEachIsAnsweredOnce) {
    Combiner<Item> combiner(64);
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<int> batches{0};
    std::atomic<int> ran{0};
    std::vector<int> order;
    std::atomic<bool> started{false};
    const auto run = [&](std::string_view, const std::vector<Item*>& items) {
        // Set before blocking at the gate, so the test learns that the first batch has left the
        // queue while it is still running.
        started = true;
        std::lock_guard wait_for_gate(gate);
        const int batch = batches++;
        for (Item* item : items) {
            item->batch = batch;
            order.push_back(item->value);
            ++ran;
        }
    };
    Item first{0};
    std::thread runner([&] { combiner.submit("q", first, run); });
    // The first submitter runs a batch of itself, held at the gate; the others queue behind it.
    while (!started.load()) std::this_thread::yield();
    // Sized once, before any thread starts: the combiner holds pointers to these items while their
    // threads wait, so the vector must not grow.
    std::vector<Item> items(10);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 10; ++i) {
        items[static_cast<std::size_t>(i)].value = i + 1;
        waiters.emplace_back([&, i] { combiner.submit("q", items[static_cast<std::size_t>(i)], run); });
        while (combiner.waiting("q") != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    held.unlock();
    runner.join();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(ran.load(), 11);
    EXPECT_EQ(batches.load(), 2);  // the first alone, then the ten queued behind it together
    EXPECT_EQ(first.batch, 0);
    for (const auto& item : items) EXPECT_EQ(item.batch, 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(combiner.waiting("q"), 0u);
}

TEST(Combiner, AFailedBatchFailsItsOwnItemsOnly) {
    Combiner<Item> combiner(2);
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<int> started{0};
    const auto run = [&](std::string_view, const std::vector<Item*>& items) {
        ++started;
        std::lock_guard wait_for_gate(gate);
        for (const Item* item : items) {
            // Item 1 has already passed through the loop when 2 throws, yet its submit throws as
            // well.
            if (item->value == 2) throw std::runtime_error("refused");
        }
    };
    // A batch holds at most two: the runner alone, then {1, 2} which fails, then {3} which runs.
    std::vector<Item> items{{0}, {1}, {2}, {3}};
    // Elements are int and not bool, because threads writing neighbouring elements of a
    // vector<bool> would race.
    std::vector<int> failed(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < items.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                combiner.submit("q", items[i], run);
            } catch (const std::runtime_error&) {
                failed[i] = 1;
            }
        });
        // The first item is out of the queue once its run starts, so the count begins with the
        // second: after thread 2 is launched, two items wait.
        if (i == 0) {
            while (started.load() == 0) std::this_thread::yield();
        } else {
            while (combiner.waiting("q") != i) std::this_thread::yield();
        }
    }
    held.unlock();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, (std::vector<int>{0, 1, 1, 0}));
}

}  // namespace
}  // namespace quoravin::services::locks
