/*
 * Cuts reads of a scripted one-shard stream into rounds and checks the result. The tests vary
 * settings and filter, then compare the sequence numbers in each lane and the position where the
 * next read starts, since a wrong position would skip or repeat records. Two smaller checks pin
 * the hash and the window rounding.
 */
#include "services/lambda/mappings/round.hpp"

#include <gtest/gtest.h>

#include "services/lambda/mappings/filter.hpp"
#include "test_support/stream_doubles.hpp"

namespace quoravin::services::lambda::mappings::round {
namespace {

using namespace std::chrono_literals;
using clock::WallTime;
using invocation::ShardPosition;

const std::string arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t/stream/s";

// 2024-01-01T10:00:00Z.
const WallTime ten{std::chrono::seconds(1'704'103'200)};

struct Batch {
    test_support::ScriptedStream stream{arn};
    Batch() { stream.add_shard("s"); }
    // Every read starts at the oldest record, so reading one Batch twice yields the same records
    // again.
    invocation::SourceBatch read(std::size_t limit = 100) {
        return stream.read("us-east-1", arn, "s", ShardPosition::trim_horizon(), limit);
    }
};

// The sequence numbers of each lane's first batch.
std::vector<std::vector<std::string>> lanes_of(const Round& round) {
    std::vector<std::vector<std::string>> out;
    for (const auto& lane : round.lanes) {
        out.emplace_back();
        for (const auto& record : lane.pending.front()) out.back().push_back(record->sequence_number);
    }
    return out;
}

TEST(Round, TheHashIsFnv1a64) {
    EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ULL);
}

// With two lanes of two, r0 and r1 fill lane 0 and r2 goes to lane 1. The fourth record belongs to
// lane 0, which is full, so the round stops before it and `next` stays after r2 to have it read
// again.
TEST(Round, ARoundTakesWhatFitsItsLanesAndReadsTheRestAgain) {
    Batch b;
    // {"S":"b"}, {"S":"d"} and {"S":"f"} hash to lane 0 of 2, {"S":"a"} to lane 1.
    const auto r0 = b.stream.append("s", "b", ten);
    const auto r1 = b.stream.append("s", "d", ten);
    const auto r2 = b.stream.append("s", "a", ten);
    b.stream.append("s", "f", ten);
    models::lambda_mapping::MappingSettings settings;
    settings.batch_size = 2;
    settings.parallelization_factor = 2;
    const auto round = Round::of(b.read(4), settings, arn, filter::RecordFilter{});
    EXPECT_EQ(lanes_of(round), (std::vector<std::vector<std::string>>{{r0, r1}, {r2}}));
    EXPECT_EQ(round.next, ShardPosition::after(r2));
    EXPECT_FALSE(round.ended);
    EXPECT_FALSE(round.window);
    EXPECT_EQ(round.lanes[0].pending.front()[0]->event["eventSourceARN"], arn);
}

TEST(Round, ATumblingWindowCutsAtItsEnd) {
    Batch b;
    // The window excludes its end: a record at 10:00:59 is inside, while one at exactly 10:01:00
    // belongs to the next window and waits for a later round.
    const auto first = b.stream.append("s", "a", ten + 59s);
    b.stream.append("s", "a", ten + 60s);
    models::lambda_mapping::MappingSettings settings;
    settings.tumbling_window = 60;
    const auto round = Round::of(b.read(), settings, arn, filter::RecordFilter{});
    EXPECT_EQ(lanes_of(round), (std::vector<std::vector<std::string>>{{first}}));
    ASSERT_TRUE(round.window);
    EXPECT_EQ(round.window->describe(),
              (nlohmann::json{{"start", "2024-01-01T10:00:00Z"}, {"end", "2024-01-01T10:01:00Z"}}));
    EXPECT_EQ(round.next, ShardPosition::after(first));
    // Before 1970 the start rounds down.
    EXPECT_EQ(window::Window::holding(-1, 60).start, -60);
}

TEST(Round, RecordsNoFilterPassesLeaveNoLanesAndTheRoundEndsTheBatch) {
    Batch b;
    b.stream.append("s", "a", ten);
    const auto last = b.stream.append("s", "b", ten);
    b.stream.close("s");
    const auto filter = filter::RecordFilter::parse({R"({"eventName":["REMOVE"]})"});
    // Filtered records still count as done: `next` passes the last of them, and the closed shard
    // is reported as ended although there is nothing to invoke.
    const auto round = Round::of(b.read(), {}, arn, filter);
    EXPECT_TRUE(round.lanes.empty());
    EXPECT_EQ(round.next, ShardPosition::after(last));
    EXPECT_TRUE(round.ended);
    // The filter sees the tagged record.
    const auto tagged_filter =
        filter::RecordFilter::parse({R"({"eventSourceARN":[")" + arn + R"("]})"});
    EXPECT_EQ(Round::of(b.read(), {}, arn, tagged_filter).lanes.size(), 1u);
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::round
