/*
 * Exercises the token store under a hand-moved clock, so the ten-minute window passes without real
 * waiting. A shared fixture owns the clock, the store and a run counter; the tests read the
 * answers, the counter and the store's size to tell a remembered outcome from a fresh run. The
 * concurrency tests hold runs at a turnstile, wait until the store or the turnstile reports the
 * expected callers, and only then open it.
 */
#include "services/dynamodb/recent/recent.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/turnstile.hpp"

namespace quoravin::services::dynamodb::recent {
namespace {

struct Refused {
    int reason = 0;
};
using Store = RecentTransactions<std::string, int, Refused>;

// Members initialise in declaration order, so the clock must stay above the store, whose
// constructor throws on a null clock. Both share that clock, so `time->advance` ages the store's
// entries.
class RecentTokens : public ::testing::Test {
  protected:
    std::shared_ptr<clock::ManualClock> time = std::make_shared<clock::ManualClock>();
    Store store{time};
    // Atomic because runs may count themselves on the tests' worker threads.
    std::atomic<int> runs{0};

    // A run that counts itself and answers `outcome`.
    auto answering(int outcome) {
        return [this, outcome] {
            ++runs;
            return Store::Result(std::in_place_index<0>, outcome);
        };
    }
    // Callers pass a different `answer` each time, so the number returned shows which call really
    // ran. A `Refused` result would make `std::get<0>` throw.
    int outcome_of(const std::string& region, const std::string& token,
                   const std::string& request, int answer) {
        const auto result = store.once(region, token, request, answering(answer));
        return std::get<0>(result);
    }
    // Polls for up to 6000 x 10 ms, one minute. A failed ASSERT leaves only this helper, so the
    // calling test still goes on to open its gate and join its threads.
    void await_waiting(std::size_t count) {
        for (int i = 0; i < 6000 && store.waiting() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(store.waiting(), count);
    }
};

TEST_F(RecentTokens, RemembersTheFirstOutcomeForTenMinutes) {
    EXPECT_EQ(outcome_of("r", "t", "req", 1), 1);
    EXPECT_EQ(outcome_of("r", "t", "req", 2), 1);
    EXPECT_EQ(runs, 1);
    try {
        // The mismatch is thrown before the run is called, so this attempt adds nothing to `runs`.
        outcome_of("r", "t", "other", 3);
        ADD_FAILURE() << "a changed request was answered";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "IdempotentParameterMismatchException");
        EXPECT_EQ(error.message,
                  "Request parameters do not match the parameters of the previous request with "
                  "the same client token");
    }
    // The same token of another region is another entry.
    EXPECT_EQ(outcome_of("q", "t", "other", 4), 4);
    // At 599 s the age is still below the window and 1 is answered; one second more makes it 600,
    // which counts as expired.
    time->advance(std::chrono::seconds(599));
    EXPECT_EQ(outcome_of("r", "t", "req", 5), 1);
    time->advance(std::chrono::seconds(1));
    // Six hundred seconds old: never answered again; the request runs and is remembered anew.
    EXPECT_EQ(outcome_of("r", "t", "other", 6), 6);
    EXPECT_EQ(outcome_of("r", "t", "other", 7), 6);
    // The three runs are those that answered 1, 4 and 6.
    EXPECT_EQ(runs, 3);
}

TEST_F(RecentTokens, SweepsOldEntries) {
    for (int i = 0; i < 50; ++i) outcome_of("r", "t" + std::to_string(i), "req", i);
    time->advance(std::chrono::seconds(300));
    outcome_of("r", "late", "req", 0);
    EXPECT_EQ(store.size(), 51U);
    // At 600 s the fifty first entries are swept, while "late" is only 300 s old and stays; with
    // "now" that leaves two.
    time->advance(std::chrono::seconds(300));
    outcome_of("r", "now", "req", 0);
    EXPECT_EQ(store.size(), 2U);
}

TEST_F(RecentTokens, FailuresAreNotRemembered) {
    const auto refused = store.once("r", "t", "req", [&] {
        ++runs;
        return Store::Result(std::in_place_index<1>, Refused{7});
    });
    EXPECT_EQ(std::get<1>(refused).reason, 7);
    // A different request under the same token is no mismatch here, because the refusal above
    // removed its entry.
    EXPECT_THROW(store.once("r", "t", "other",
                            [&]() -> Store::Result {
                                ++runs;
                                throw std::runtime_error("failed");
                            }),
                 std::runtime_error);
    EXPECT_EQ(store.size(), 0U);
    EXPECT_EQ(outcome_of("r", "t", "req", 3), 3);
    EXPECT_EQ(runs, 3);
}

// A second request with a token in flight waits for the first and gets its outcome; when the
// first fails, the waiting one runs itself.
TEST_F(RecentTokens, OneTokenRunsOnce) {
    auto gate = std::make_shared<test_support::Turnstile>();
    std::thread first([&] {
        store.once("r", "t", "req", [&] {
            gate->pass();
            ++runs;
            return Store::Result(std::in_place_index<0>, 1);
        });
    });
    ASSERT_TRUE(gate->await_entered(1));
    int second_outcome = 0;
    std::thread second([&] { second_outcome = outcome_of("r", "t", "req", 2); });
    // Opening the gate before the second caller waits could let it arrive after the outcome is
    // settled, and the waiting path would go untested.
    await_waiting(1);
    gate->open();
    first.join();
    second.join();
    EXPECT_EQ(second_outcome, 1);
    EXPECT_EQ(runs, 1);

    auto failing = std::make_shared<test_support::Turnstile>();
    std::thread doomed([&] {
        EXPECT_THROW(store.once("r", "u", "req",
                                [&]() -> Store::Result {
                                    failing->pass();
                                    throw std::runtime_error("failed");
                                }),
                     std::runtime_error);
    });
    ASSERT_TRUE(failing->await_entered(1));
    // The failed run erases its entry and wakes this caller, which finds no entry, marks the token
    // itself and answers 3.
    std::thread retry([&] { second_outcome = outcome_of("r", "u", "req", 3); });
    await_waiting(1);
    failing->open();
    doomed.join();
    retry.join();
    EXPECT_EQ(second_outcome, 3);
}

// Transactions under different tokens run side by side: both are in flight at once.
TEST_F(RecentTokens, TwoTokensRunAtOnce) {
    auto gate = std::make_shared<test_support::Turnstile>();
    std::vector<std::thread> threads;
    for (const char* token : {"a", "b"}) {
        // `token` is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, token] {
            store.once("r", token, "req", [&] {
                gate->pass();
                return Store::Result(std::in_place_index<0>, 1);
            });
        });
    }
    // Both runs must be inside the gate together, which could not happen if one token blocked the
    // other. EXPECT lets a failure still reach the opening and the joins.
    EXPECT_TRUE(gate->await_entered(2, std::chrono::seconds(30)));
    gate->open();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.size(), 2U);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::recent
