/*
 * Drives RegionState through failed changes, sinks that call back, nested calls and concurrent
 * threads, over a small store of named integers. Changes write through a helper that registers an
 * undo step, edits the count and raises a notice, and an optional hook then rebuilds the inverted
 * index. Both rollback modes run the same kinds of failure, so the undo steps matter under the
 * journal and are left unused where a copy is put back. Results are checked through reads and
 * through what the sink collected, which is complete once an outermost update returns.
 */
#include "services/engine/region_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quoravin::services::engine {
namespace {

// Named counts with an index of the names by count, kept by the index hook.
struct Counts {
    std::map<std::string, int> values;
    std::map<int, std::set<std::string>> by_value;
    // Compares the index as well as the counts, so a rollback that restored `values` but left a
    // stale `by_value` would not compare equal.
    bool operator==(const Counts&) const = default;
};

// Rebuilds the whole index from the counts: a=1, b=2 gives {1: {a}, 2: {b}}. A negative count
// throws partway, after names that sort earlier are already indexed, so the failure leaves real
// work to undo.
void index_counts(RegionState<Counts, std::string>::Change& change) {
    Counts& state = change.state();
    // Takes the old index before the clear below. Undo steps run newest first, so this one runs
    // before those of the counts; it restores from its own copy and does not depend on them.
    change.on_undo([&state, old = state.by_value] { state.by_value = old; });
    state.by_value.clear();
    for (const auto& [name, value] : state.values) {
        if (value < 0) throw std::runtime_error("negative count");
        state.by_value[value].insert(name);
    }
}

using Store = RegionState<Counts, std::string>;

// Sets a count, leaving the undo step a journalled store needs.
void set(Store::Change& change, const std::string& name, int value) {
    auto& values = change.state().values;
    const auto found = values.find(name);
    if (found == values.end()) {
        change.on_undo([&values, name] { values.erase(name); });
    } else {
        // Keeps the old value by copy, since the write below overwrites it. With a=1 set to 7 and
        // then 8, the steps hold 1 and 7; newest first they write 7, then 1. The other order would
        // leave 7.
        change.on_undo([&values, name, old = found->second] { values[name] = old; });
    }
    values[name] = value;
    change.notify(name + "=" + std::to_string(value));
}

const Region east("us-east-1");
const Region west("us-west-2");

TEST(RegionState, AFailedChangeLeavesStateAndIndexesAsTheyWereAndSendsNothing) {
    struct Case {
        const char* name;
        Rollback rollback;
        std::function<void(Store::Change&)> change;
    };
    // In the hook cases the change itself returns normally; b=-1 then makes index_counts throw
    // after a=7 has been indexed.
    const std::vector<Case> cases = {
        {"copy: the change throws", Rollback::copy,
         [](Store::Change& c) {
             set(c, "a", 7);
             set(c, "new", 1);
             throw std::runtime_error("refused");
         }},
        {"copy: the index hook throws", Rollback::copy,
         [](Store::Change& c) {
             set(c, "a", 7);
             set(c, "b", -1);
         }},
        {"journal: the change throws", Rollback::journal,
         [](Store::Change& c) {
             set(c, "a", 7);
             set(c, "a", 8);
             set(c, "new", 1);
             throw std::runtime_error("refused");
         }},
        {"journal: the index hook throws", Rollback::journal,
         [](Store::Change& c) {
             set(c, "a", 7);
             set(c, "b", -1);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Store store(test.rollback, index_counts);
        std::vector<std::string> sent;
        store.deliver_to([&](const Region&, std::vector<std::string>& notices) {
            sent.insert(sent.end(), notices.begin(), notices.end());
        });
        store.update(east, [](Store::Change& c) {
            set(c, "a", 1);
            set(c, "b", 2);
        });
        // Drops the notices of the setup change, so that whatever is found later came from a
        // change that should have failed.
        sent.clear();
        // The view returns Counts by value, so `before` is a copy that later changes cannot touch.
        const Counts before = store.read(east, [](const Counts& s) { return s; });
        EXPECT_ANY_THROW(store.update(east, test.change));
        EXPECT_EQ(store.read(east, [](const Counts& s) { return s; }), before);
        // Shows that the hook ran for the setup change; otherwise the comparison above could pass
        // on two empty indexes.
        EXPECT_EQ(before.by_value.at(1), std::set<std::string>{"a"});
        // A region whose first change fails stays without state.
        EXPECT_ANY_THROW(store.update(west, test.change));
        // A plain read gives an empty Counts for a missing region too, so read_all is what tells a
        // dropped region from an empty one.
        std::vector<std::string> regions;
        store.read_all(
            [&](const Region& region, const Counts&) { regions.push_back(region.name()); });
        EXPECT_EQ(regions, std::vector<std::string>{"us-east-1"});
        EXPECT_TRUE(sent.empty());
        // The store still works after the failure.
        EXPECT_EQ(store.update(east,
                               [](Store::Change& c) {
                                   set(c, "a", 3);
                                   return 5;
                               }),
                  5);
        EXPECT_EQ(sent, std::vector<std::string>{"a=3"});
    }
}

TEST(RegionState, NoticesLeaveAfterTheLockInBatchesAndSinksMayReadAndChange) {
    Store store(Rollback::journal);
    std::vector<std::vector<std::string>> batches;
    std::vector<int> seen;
    store.deliver_to([&](const Region& region, std::vector<std::string>& notices) {
        batches.push_back(notices);
        // Reading under the shared lock would deadlock if the change still held the lock.
        seen.push_back(store.read(region, [](const Counts& s) { return s.values.at("a"); }));
        // Limits the sink to one change of its own; the a=2 batch does not match and ends the
        // chain.
        if (notices.front() == "a=1") {
            // This thread is already delivering, so the inner update queues its batch and returns
            // before it is delivered; the outer delivery loop picks it up next.
            store.update(region, [](Store::Change& c) { set(c, "a", 2); });
            // Its batch follows this one, after this sink returns.
            EXPECT_EQ(batches.size(), 1U);
        }
    });
    EXPECT_FALSE(store.read(east, [](const Counts& s) { return !s.values.empty(); }));
    store.update(east, [](Store::Change& c) {
        EXPECT_TRUE(c.heard());
        set(c, "a", 1);
        set(c, "b", 1);
    });
    store.update(east, [](Store::Change&) {});  // raises nothing, sends no batch
    const std::vector<std::vector<std::string>> expected = {{"a=1", "b=1"}, {"a=2"}};
    EXPECT_EQ(batches, expected);
    // The first read comes before the sink's own change and sees 1; the second batch sees 2.
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(RegionState, ACallFromInsideACallThrowsInsteadOfDeadlocking) {
    Store store(Rollback::copy);
    Store other(Rollback::copy);
    store.update(east, [](Store::Change& c) { set(c, "a", 1); });
    const auto nested_read = [&] { store.read(east, [](const Counts&) { return 0; }); };
    const auto nested_update = [&] {
        store.update(east, [](Store::Change& c) { set(c, "a", 9); });
    };
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"read in read",
         [&] {
             store.read(east, [&](const Counts&) {
                 nested_read();
                 return 0;
             });
         }},
        {"update in read",
         [&] {
             store.read(east, [&](const Counts&) {
                 nested_update();
                 return 0;
             });
         }},
        {"read in update", [&] { store.update(east, [&](Store::Change&) { nested_read(); }); }},
        {"update in update",
         [&] {
             store.update(west, [&](Store::Change& c) {
                 set(c, "w", 1);
                 // Refused although it names another region, since the guard is per store. The
                 // exception fails the outer change, so w=1 goes and the new west region is
                 // dropped.
                 nested_update();
             });
         }},
        {"update in read_all",
         [&] { store.read_all([&](const Region&, const Counts&) { nested_update(); }); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_THROW(test.call(), std::logic_error);
        EXPECT_EQ(store.read(east, [](const Counts& s) { return s.values; }),
                  (std::map<std::string, int>{{"a", 1}}));
        EXPECT_TRUE(store.read(west, [](const Counts& s) { return s.values.empty(); }));
    }
    // Declared before the store and captured by reference, because the hook must name a store that
    // does not exist yet; it is filled in before the first update.
    std::function<void()> from_hook;
    Store indexed(Rollback::copy, [&](Store::Change&) { from_hook(); });
    from_hook = [&] { indexed.read(east, [](const Counts&) { return 0; }); };
    EXPECT_THROW(indexed.update(east, [](Store::Change&) {}), std::logic_error);
    // Another store may be called from inside a change.
    store.update(east, [&](Store::Change&) {
        other.update(east, [](Store::Change& c) { set(c, "x", 1); });
    });
    EXPECT_EQ(other.read(east, [](const Counts& s) { return s.values.at("x"); }), 1);
}

// Writers move one unit between two counts (the sum stays 0) and announce the number of the
// change; readers check the sum under the shared lock; the sink checks that the announcements
// arrive one by one in the order the changes took the lock.
TEST(RegionState, ConcurrentReadersAndWritersSeeWholeChangesInOrder) {
    Store store(Rollback::copy);
    std::atomic<int> last{0};
    std::atomic<bool> out_of_order{false};
    store.deliver_to([&](const Region&, std::vector<std::string>& notices) {
        for (const auto& notice : notices) {
            // A refused change gives its number back with the rollback, so the delivered numbers
            // have no gaps. Deliveries run one at a time, so the load and the store below cannot
            // interleave.
            if (std::stoi(notice) != last.load() + 1) out_of_order = true;
            last = std::stoi(notice);
        }
    });
    constexpr int writers = 4;
    constexpr int changes = 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<int> writing{writers};
    std::atomic<bool> torn{false};
    std::atomic<long> reads{0};
    // The writers start once every reader has read once, so that on a busy machine the changes
    // cannot all be over before a reader runs.
    constexpr int readers = 3;
    std::latch readers_ready{readers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            readers_ready.wait();
            for (int i = 0; i < changes && std::chrono::steady_clock::now() < deadline; ++i) {
                try {
                    store.update(east, [&](Store::Change& c) {
                        auto& values = c.state().values;
                        values["left"] -= 1;
                        values["right"] += 1;
                        values["changes"] += 1;
                        c.notify(std::to_string(values["changes"]));
                        // Thrown after the edits and the notice, so both must be discarded; i=0 is
                        // refused too.
                        if (i % 7 == 0) throw std::runtime_error("refused");
                    });
                } catch (const std::runtime_error&) {
                }
            }
            --writing;
        });
    }
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            // `first` forces one read even past the deadline; without it the latch might never
            // open and the writers would wait forever.
            for (bool first = true;
                 first || (writing.load() > 0 && std::chrono::steady_clock::now() < deadline);) {
                store.read(east, [&](const Counts& s) {
                    const auto at = [&](const char* name) {
                        const auto found = s.values.find(name);
                        return found == s.values.end() ? 0 : found->second;
                    };
                    if (at("left") + at("right") != 0) torn = true;
                });
                ++reads;
                // Counts down once per reader, as the latch must not go below zero.
                if (std::exchange(first, false)) readers_ready.count_down();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Past the deadline the writers may have stopped early, and the exact totals below would not
    // hold.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    EXPECT_FALSE(torn.load());
    EXPECT_FALSE(out_of_order.load());
    // Each writer is refused at i = 0, 7, ..., 1995, which is (2000 + 6) / 7 = 286 times, so 4 *
    // 1714 = 6856 changes are kept.
    const int kept = writers * (changes - (changes + 6) / 7);
    EXPECT_EQ(last.load(), kept);
    EXPECT_EQ(store.read(east, [](const Counts& s) { return s.values.at("right"); }), kept);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace quoravin::services::engine
