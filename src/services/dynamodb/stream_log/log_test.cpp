#include "services/dynamodb/stream_log/log.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/vocabulary.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::streams::log {
namespace {

using namespace std::chrono_literals;

const WallTime opened{std::chrono::milliseconds(1'772'352'930'250)};

StreamLog log_at(Sequence& sequence) {
    StreamOrigin origin;
    origin.arn = "arn:aws:dynamodb:us-east-1:000000000000:table/Music/stream/2026-03-01T08:15:30.250";
    origin.created = opened;
    return StreamLog(std::move(origin), draw(sequence));
}

void append(StreamLog& log, Sequence& sequence, std::uint64_t bytes, WallTime at) {
    auto record = std::make_shared<StreamRecord>();
    record->sequence_number = draw(sequence);
    record->size_bytes = bytes;
    record->created = at;
    log.shards.back().append(std::move(record));
}

std::vector<std::uint64_t> numbers(const ShardRead& read) {
    std::vector<std::uint64_t> out;
    for (const auto& record : read.records) out.push_back(record->sequence_number);
    return out;
}

TEST(StreamLog, ShardIdsNameTheirOpeningMillisecond) {
    Sequence sequence{1};
    auto log = log_at(sequence);
    EXPECT_EQ(log.shards.back().id, "shardId-00000001772352930250-8dec8e9f");
    EXPECT_EQ(log.shards.back().starting, 1u);
    // Exactly at four hours the shard closes at that boundary and its child opens there.
    log.advance(opened + 4h, sequence);
    ASSERT_EQ(log.shards.size(), 2u);
    EXPECT_EQ(log.shards[0].closed_at, opened + 4h);
    EXPECT_EQ(log.shards[1].id, "shardId-00000001772367330250-f0c085bd");
    EXPECT_EQ(log.shards[1].parent, log.shards[0].id);
    EXPECT_EQ(log.shards[1].starting, 2u);
}

TEST(StreamLog, AReadStopsOnceItsRecordsReachTheBudget) {
    Sequence sequence{1};
    auto log = log_at(sequence);
    for (int i = 0; i < 4; ++i) append(log, sequence, 600'000, opened);
    const auto id = log.shards.back().id;
    const auto first = log.read(id, 1000, 1, 1'048'576);
    EXPECT_EQ(numbers(first), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(first.position, 3u);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(numbers(log.read(id, 1000, first.position, 1'048'576)),
              (std::vector<std::uint64_t>{4, 5}));
    // Without a budget only the limit stops it.
    EXPECT_EQ(numbers(log.read(id, 3, 1, std::nullopt)), (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST(StreamLog, MoreStaysTrueWhileAShardCanStillYield) {
    Sequence sequence{1};
    auto log = log_at(sequence);
    const auto id = log.shards.back().id;
    const auto empty_open = log.read(id, 10, 1, std::nullopt);
    EXPECT_TRUE(empty_open.more);
    EXPECT_EQ(empty_open.position, 1u);
    append(log, sequence, 10, opened);
    append(log, sequence, 10, opened);
    log.shards.back().close(opened + 1s);
    EXPECT_EQ(log.shards.back().ending, 3u);
    const auto limited = log.read(id, 1, 1, std::nullopt);
    EXPECT_EQ(numbers(limited), std::vector<std::uint64_t>{2});
    EXPECT_TRUE(limited.more);
    const auto to_the_end = log.read(id, 10, limited.position, std::nullopt);
    EXPECT_EQ(numbers(to_the_end), std::vector<std::uint64_t>{3});
    EXPECT_FALSE(to_the_end.more);
    EXPECT_FALSE(log.read(id, 10, 3, std::nullopt).more);
}

TEST(StreamLog, PositionsOfEachIteratorType) {
    Sequence sequence{1};
    auto log = log_at(sequence);
    const auto id = log.shards.back().id;
    using models::dynamodb::streams::SequenceNumber;
    const auto at = [&](ShardIteratorType type, unsigned __int128 n) {
        return log.position(id, {type, SequenceNumber{n}});
    };
    EXPECT_EQ(log.position(id, {ShardIteratorType::LATEST, std::nullopt}), 1u);
    append(log, sequence, 10, opened);
    append(log, sequence, 10, opened + 1h);
    EXPECT_EQ(log.position(id, {ShardIteratorType::TRIM_HORIZON, std::nullopt}), 1u);
    EXPECT_EQ(log.position(id, {ShardIteratorType::LATEST, std::nullopt}), 3u);
    EXPECT_EQ(at(ShardIteratorType::AT_SEQUENCE_NUMBER, 2), 1u);
    EXPECT_EQ(at(ShardIteratorType::AFTER_SEQUENCE_NUMBER, 2), 2u);
    EXPECT_EQ(test_support::refusal_of([&] { log.position("shardId-x", {}); }).message,
              "Requested resource not found: Shard does not exist");

    // Trimming moves the horizon: positions before it are refused.
    log.advance(opened + 24h, sequence);
    const auto& trimmed = log.shard(id);
    EXPECT_EQ(trimmed.trimmed_through, 2u);
    EXPECT_EQ(log.position(id, {ShardIteratorType::TRIM_HORIZON, std::nullopt}), 2u);
    EXPECT_EQ(at(ShardIteratorType::AT_SEQUENCE_NUMBER, 3), 2u);
    EXPECT_EQ(test_support::refusal_of([&] { at(ShardIteratorType::AT_SEQUENCE_NUMBER, 2); }).code,
              "TrimmedDataAccessException");
    EXPECT_EQ(test_support::refusal_of([&] { log.read(id, 10, 1, std::nullopt); }).code,
              "TrimmedDataAccessException");
    // A closed shard whose records are all trimmed keeps its range.
    log.advance(opened + 25h + 1s, sequence);
    EXPECT_EQ(log.shard(id).records.size(), 0u);
    EXPECT_FALSE(log.shard(id).is_open());
    EXPECT_EQ(log.shard(id).ending, 3u);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::streams::log
