/*
 * Drives the service through its public calls against a manual clock, so that expiry and retention
 * are tested to the second without waiting. Each test starts with a fresh service holding one
 * empty stream, "orders", which has generation 1. Records go in through append, tokens come from
 * iterator, and pages come from records. Refusals are compared as "code: message" text, so a
 * change in either breaks a test.
 */
#include "services/kinesis/kinesis.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::kinesis {
namespace {

constexpr std::string_view region = "us-east-1";
// Has to match what the service builds from the region, the fixture's account and the name
// "orders", because streams are found by the whole ARN.
const std::string arn = "arn:aws:kinesis:us-east-1:123456789012:stream/orders";

struct KinesisTest : ::testing::Test {
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000)));
    Kinesis kinesis{"123456789012", clock};

    // Passes one shard and no mode, which counts as PROVISIONED.
    void SetUp() override { kinesis.create(region, "orders", 1, std::nullopt); }

    // Looks the generation up on each call, so it also works after a test has recreated the
    // stream. The size sets only the data; the key is fixed.
    void put(std::size_t bytes = 3) {
        kinesis.append(arn, kinesis.lookup(arn), std::string(bytes, 'x'), "key");
    }

    // Returns "none" when the call succeeds. Exceptions other than AwsError pass through and fail
    // the test.
    std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const AwsError& error) {
            return error.code + ": " + error.message;
        }
        return "none";
    }
};

// Three records are written first, so sequences 1 to 3 exist and 4 is the next to be given out.
TEST_F(KinesisTest, StartingSequenceNumbers) {
    put();
    put();
    put();
    struct Case {
        std::string type;
        std::optional<std::string> number;
        std::string first;  // the first sequence read, or the error
    };
    // Number 4 is refused because it has not been given out, yet AFTER 3 is accepted and reads
    // nothing. Twenty-one digits cannot fit in 64 bits, whose largest value has twenty. Type names
    // are case-sensitive, so "latest" is unknown.
    const std::vector<Case> cases{
        {"AT_SEQUENCE_NUMBER", "+3", "3"},
        {"AT_SEQUENCE_NUMBER", "1", "1"},
        {"AFTER_SEQUENCE_NUMBER", "1", "2"},
        {"AFTER_SEQUENCE_NUMBER", "3", "none"},
        {"TRIM_HORIZON", std::nullopt, "1"},
        {"LATEST", std::nullopt, "none"},
        {"AT_SEQUENCE_NUMBER", "4", "InvalidArgumentException: Invalid StartingSequenceNumber"},
        {"AT_SEQUENCE_NUMBER", "0", "InvalidArgumentException: Invalid StartingSequenceNumber"},
        {"AT_SEQUENCE_NUMBER", "-1", "InvalidArgumentException: Invalid StartingSequenceNumber"},
        {"AT_SEQUENCE_NUMBER", "1a", "InvalidArgumentException: Invalid StartingSequenceNumber"},
        {"AT_SEQUENCE_NUMBER", "", "InvalidArgumentException: Invalid StartingSequenceNumber"},
        {"AT_SEQUENCE_NUMBER", std::string(21, '1'),
         "InvalidArgumentException: Invalid StartingSequenceNumber"},
        {"AT_SEQUENCE_NUMBER", std::nullopt,
         "InvalidArgumentException: Invalid StartingSequenceNumber"},
        {"LATEST", "1", "InvalidArgumentException: Invalid shard iterator parameters"},
        {"latest", std::nullopt, "InvalidArgumentException: Invalid shard iterator parameters"},
        {"AT_TIMESTAMP", std::nullopt, "InvalidArgumentException: Timestamp is required"},
    };
    for (const auto& c : cases) {
        std::string first = "none";
        // Issuing and reading share one wrapper, so an error from either step is what gets
        // compared. A successful but empty read leaves "none" in first.
        const auto failure = error_of([&] {
            const auto token = kinesis.iterator(arn, c.type, c.number, std::nullopt);
            const auto page = kinesis.records(region, token, 10, std::nullopt);
            if (!page.records.empty()) first = std::to_string(page.records.front().sequence);
        });
        EXPECT_EQ(failure == "none" ? first : failure, c.first)
            << c.type << " " << c.number.value_or("-");
    }
}

// Eleven records of 1 MiB are one more than a page holds: ten come to exactly 10485760 bytes,
// which the limit still allows. The first token is then read again to show that reading does not
// use it up, and the next token yields only record 11.
TEST_F(KinesisTest, ReadsStopAtTenMebibytesAndRepeatFromTheSameToken) {
    for (int i = 0; i < 11; ++i) put(max_record_bytes);
    const auto token = kinesis.iterator(arn, "TRIM_HORIZON", std::nullopt, std::nullopt);
    const auto first = kinesis.records(region, token, 10'000, std::nullopt);
    ASSERT_EQ(first.records.size(), 10u);
    const auto again = kinesis.records(region, token, 10'000, std::nullopt);
    EXPECT_EQ(again.records.size(), 10u);
    EXPECT_EQ(again.records.front().sequence, 1u);
    const auto rest = kinesis.records(region, first.next_iterator, 10'000, std::nullopt);
    ASSERT_EQ(rest.records.size(), 1u);
    EXPECT_EQ(rest.records.front().sequence, 11u);
    EXPECT_EQ(error_of([&] { put(max_record_bytes + 1); }),
              "InvalidArgumentException: Record exceeds local 1 MiB limit");
    // The stream does not exist either, yet the size error is the one reported, because append
    // checks the size before it looks for the stream.
    EXPECT_EQ(error_of([&] {
                  kinesis.append(arn + "-missing", 1, std::string(max_record_bytes + 1, 'x'), "k");
              }),
              "InvalidArgumentException: Record exceeds local 1 MiB limit");
    EXPECT_EQ(error_of([&] { kinesis.records(region, token, 0, std::nullopt); }),
              "InvalidArgumentException: Limit must be between 1 and 10000");
    EXPECT_EQ(error_of([&] { kinesis.records(region, token, 10'001, std::nullopt); }),
              "InvalidArgumentException: Limit must be between 1 and 10000");
}

TEST_F(KinesisTest, IteratorsExpireAfterFiveMinutes) {
    const auto token = kinesis.iterator(arn, "LATEST", std::nullopt, std::nullopt);
    // The lifetime is 300 seconds. At 299 the token still works; one second later its expiry
    // equals the clock, which already counts as expired.
    clock->advance(std::chrono::seconds(299));
    EXPECT_NO_THROW(kinesis.records(region, token, 1, std::nullopt));
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(error_of([&] { kinesis.records(region, token, 1, std::nullopt); }),
              "ExpiredIteratorException: Shard iterator expired");
    // The failed read above removed the token, so now it is simply unknown.
    EXPECT_EQ(error_of([&] { kinesis.records(region, token, 1, std::nullopt); }),
              "InvalidArgumentException: Invalid shard iterator");
}

// A token reads "local-", the stream's generation, then the running count of tokens issued by the
// service.
TEST_F(KinesisTest, TokensCountEveryIssueAndARecreatedStreamIsANewGeneration) {
    EXPECT_EQ(kinesis.iterator(arn, "LATEST", std::nullopt, std::nullopt), "local-1-1");
    const auto page = kinesis.records(region, "local-1-1", 5, std::nullopt);
    EXPECT_EQ(page.next_iterator, "local-1-2");
    // Kept from before the stream is deleted, to show that a writer holding the old generation
    // cannot write into the new stream.
    const auto old = kinesis.lookup(arn);
    put();
    kinesis.remove(arn);
    kinesis.create(region, "orders", std::nullopt, "ON_DEMAND");
    EXPECT_EQ(kinesis.lookup(arn), 2u);
    EXPECT_EQ(error_of([&] { kinesis.append(arn, old, "x", "k"); }),
              "ResourceNotFoundException: Stream does not exist");
    // The old stream's iterators went with it.
    EXPECT_EQ(error_of([&] { kinesis.records(region, "local-1-2", 5, std::nullopt); }),
              "InvalidArgumentException: Invalid shard iterator");
    put();
    const auto token = kinesis.iterator(arn, "TRIM_HORIZON", std::nullopt, std::nullopt);
    // The count goes on from 2 to 3 although both earlier tokens went with the old stream, while
    // the generation is now 2.
    EXPECT_EQ(token, "local-2-3");
    // Sequences belong to the stream and start again at 1 after it is recreated.
    EXPECT_EQ(kinesis.records(region, token, 5, std::nullopt).records.front().sequence, 1u);
    EXPECT_EQ(error_of([&] { kinesis.records("eu-west-1", token, 5, std::nullopt); }),
              "InvalidArgumentException: Iterator belongs to another stream or region");
}

TEST_F(KinesisTest, RecordsPastRetentionGoAndTheBufferIsBounded) {
    put();
    // The first record is exactly at its retention limit when the second is written, so that write
    // drops it. The second still gets sequence 2: trimming does not renumber.
    clock->advance(std::chrono::hours(24));
    put();
    const auto token = kinesis.iterator(arn, "TRIM_HORIZON", std::nullopt, std::nullopt);
    const auto page = kinesis.records(region, token, 10, std::nullopt);
    ASSERT_EQ(page.records.size(), 1u);
    EXPECT_EQ(page.records.front().sequence, 2u);
    // One record is already held, so the loop adds 99999 to reach the limit of 100000. They are
    // one byte each, which keeps the total far below the byte limit and makes the record count the
    // cause of the refusal.
    for (std::size_t i = 1; i < max_stream_records; ++i) put(1);
    EXPECT_EQ(error_of([&] { put(1); }),
              "ProvisionedThroughputExceededException: Local stream buffer is full");
    // A day later the whole buffer is past retention, and the write trims it before checking for
    // room.
    clock->advance(std::chrono::hours(24));
    EXPECT_NO_THROW(put(1));
}

TEST_F(KinesisTest, CreateRefusals) {
    // The names of 128 and 129 letters sit on either side of the length limit. The "orders" row
    // collides with the stream made in SetUp.
    const std::vector<std::tuple<std::string, std::optional<std::int64_t>,
                                 std::optional<std::string>, std::string>>
        cases{
            {std::string(128, 'a'), 1, std::nullopt, "none"},
            {std::string(129, 'a'), 1, std::nullopt,
             "InvalidArgumentException: Invalid stream name"},
            {"a/b", 1, std::nullopt, "InvalidArgumentException: Invalid stream name"},
            {"x", 2, std::nullopt,
             "InvalidArgumentException: Local Kinesis supports one provisioned shard or ON_DEMAND "
             "without ShardCount"},
            {"x", 1, "ON_DEMAND",
             "InvalidArgumentException: Local Kinesis supports one provisioned shard or ON_DEMAND "
             "without ShardCount"},
            {"x", std::nullopt, std::nullopt,
             "InvalidArgumentException: Local Kinesis supports one provisioned shard or ON_DEMAND "
             "without ShardCount"},
            {"orders", 1, std::nullopt, "ResourceInUseException: Stream already exists"},
        };
    for (const auto& [name, count, mode, expected] : cases) {
        EXPECT_EQ(error_of([&] { kinesis.create(region, name, count, mode); }), expected) << name;
    }
    // Only "orders" and the 128-letter name exist, so the refused calls stored nothing.
    EXPECT_EQ(kinesis.list(region).size(), 2u);
    EXPECT_TRUE(kinesis.list("eu-west-1").empty());
}

}  // namespace
}  // namespace quoravin::services::kinesis
