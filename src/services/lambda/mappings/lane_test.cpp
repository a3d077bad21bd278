/*
 * Exercises the lane transitions as plain values, with no stream or function behind them. Small
 * helpers build numbered records and one-batch lanes, and the tests feed each returned lane into
 * the next call, as a poller would. Fixed sequences check the batch sizes step by step, and an
 * exhaustive loop checks that bisection isolates a single bad record.
 */
#include "services/lambda/mappings/lane.hpp"

#include <gtest/gtest.h>

#include "test_support/stream_doubles.hpp"

namespace quoravin::services::lambda::mappings::lane {
namespace {

using Outcome = Turn::Outcome;

// Sequence numbers run upwards from the given first one, so records(1, 9) holds one record
// numbered 9, easy to tell from those of another batch.
Records records(std::size_t count, std::size_t first = 1) {
    Records out;
    for (std::size_t i = 0; i < count; ++i) {
        auto record = std::make_shared<invocation::SourceRecord>();
        record->sequence_number = test_support::sequence(first + i);
        out.push_back(record);
    }
    return out;
}

std::vector<std::size_t> sizes(const Lane& lane) {
    std::vector<std::size_t> out;
    for (const auto& batch : lane.pending) out.push_back(batch.size());
    return out;
}

Lane of(Records batch) {
    Lane lane;
    lane.pending.push_back(std::move(batch));
    return lane;
}

TEST(Lane, BisectionHalvesUntilSingleRecordsThenRetriesThem) {
    MappingSettings settings;
    settings.bisect_batch_on_function_error = true;
    // With no retries allowed, a single record is given up at its first failure, while larger
    // batches still split, because bisection is tried before the limit is looked at.
    settings.maximum_retry_attempts = 0;
    auto turn = Lane::failed(of(records(5)), settings);
    EXPECT_EQ(turn.outcome, Outcome::Split);
    EXPECT_EQ(sizes(turn.lane), (std::vector<std::size_t>{3, 2}));
    // Only the front batch is split: {3, 2} becomes {2, 1, 2}, then {1, 1, 1, 2}. The last batch
    // keeps its size throughout.
    turn = Lane::failed(std::move(turn.lane), settings);
    EXPECT_EQ(sizes(turn.lane), (std::vector<std::size_t>{2, 1, 2}));
    turn = Lane::failed(std::move(turn.lane), settings);
    EXPECT_EQ(sizes(turn.lane), (std::vector<std::size_t>{1, 1, 1, 2}));
    turn = Lane::failed(std::move(turn.lane), settings);
    EXPECT_EQ(turn.outcome, Outcome::GiveUp);
    // The count is 1 although four invocations have failed by now, because each split starts the
    // attempts afresh.
    EXPECT_EQ(turn.count, 1u);
    EXPECT_EQ(turn.given_up.front()->sequence_number, test_support::sequence(1));
}

TEST(Lane, RetriesFollowTheLimit) {
    struct Case {
        std::int64_t limit;
        std::uint32_t invocations;
    };
    // The limit counts retries, not invocations: 0 allows one invocation and 2 allows three.
    for (const auto& c : {Case{0, 1}, Case{2, 3}}) {
        MappingSettings settings;
        settings.maximum_retry_attempts = c.limit;
        auto lane = of(records(2));
        // A second batch waits behind the failing one, to show that giving up removes the first
        // batch alone.
        lane.pending.push_back(records(1, 9));
        std::uint32_t invoked = 0;
        for (;;) {
            ++invoked;
            auto turn = Lane::failed(std::move(lane), settings);
            lane = std::move(turn.lane);
            if (turn.outcome == Outcome::GiveUp) {
                EXPECT_EQ(turn.count, c.invocations);
                break;
            }
            ASSERT_EQ(turn.outcome, Outcome::Retry);
            // Bounds the loop, so that a limit that is not kept fails the test instead of hanging
            // it.
            ASSERT_LT(invoked, 10u);
        }
        EXPECT_EQ(invoked, c.invocations) << c.limit;
        EXPECT_EQ(lane.attempts, 0u);
        EXPECT_EQ(sizes(lane), (std::vector<std::size_t>{1}));
    }
}

// Whatever record fails, bisection gives up that record alone and delivers the others once,
// in order.
TEST(Lane, BisectionGivesUpOnlyTheFailingRecord) {
    MappingSettings settings;
    settings.bisect_batch_on_function_error = true;
    settings.maximum_retry_attempts = 0;
    // Covers each position of the bad record for sizes 1 to 9, and so odd and even splits. For
    // size 4 with record 3 bad, {1, 2} is delivered, {3, 4} splits, 3 is given up and 4 is
    // delivered.
    for (std::size_t size = 1; size <= 9; ++size) {
        for (std::size_t bad = 1; bad <= size; ++bad) {
            auto lane = of(records(size));
            std::vector<std::string> delivered;
            std::vector<std::string> given_up;
            for (int steps = 0; !lane.pending.empty(); ++steps) {
                ASSERT_LT(steps, 100);
                // This refers into the lane, so it must not be used after the lane is moved from
                // below.
                const auto& batch = lane.pending.front();
                const bool fails = std::any_of(batch.begin(), batch.end(), [&](const auto& r) {
                    return r->sequence_number == test_support::sequence(bad);
                });
                if (!fails) {
                    for (const auto& r : batch) delivered.push_back(r->sequence_number);
                    lane = Lane::delivered(std::move(lane));
                    continue;
                }
                auto turn = Lane::failed(std::move(lane), settings);
                // Empty after a split, so only a give-up adds records here.
                for (const auto& r : turn.given_up) given_up.push_back(r->sequence_number);
                lane = std::move(turn.lane);
            }
            std::vector<std::string> expected;
            for (std::size_t i = 1; i <= size; ++i) {
                if (i != bad) expected.push_back(test_support::sequence(i));
            }
            EXPECT_EQ(delivered, expected) << size << " " << bad;
            EXPECT_EQ(given_up, std::vector<std::string>{test_support::sequence(bad)});
        }
    }
}

TEST(Lane, APartialFailureKeepsTheFailedPartOnly) {
    MappingSettings settings;
    settings.maximum_retry_attempts = 1;
    // Index 1 of four records counts the first as delivered and keeps records 2 to 4 for the
    // retry.
    auto turn = Lane::failed_from(of(records(4)), 1, settings);
    EXPECT_EQ(turn.outcome, Outcome::Retry);
    EXPECT_EQ(sizes(turn.lane), (std::vector<std::size_t>{3}));
    EXPECT_EQ(turn.lane.pending.front().front()->sequence_number, test_support::sequence(2));
    // The index is now relative to the three records kept, so 2 names record 4 alone. This second
    // failure exceeds the limit of 1, which shows that partial progress does not reset the count.
    turn = Lane::failed_from(std::move(turn.lane), 2, settings);
    EXPECT_EQ(turn.outcome, Outcome::GiveUp);
    EXPECT_EQ(turn.count, 2u);
    EXPECT_EQ(turn.given_up.size(), 1u);
    EXPECT_TRUE(turn.lane.pending.empty());
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::lane
