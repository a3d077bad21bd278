/*
 * Runs the stream source against a real streaming service whose clock the tests move by hand. The
 * tests write items through the service, list shards through the source and read them from
 * different positions, so both sides of the adapter are exercised. They cover a shard's life from
 * open to rolled over, the refusals for bad positions and missing streams, and the text form of
 * partition keys. Exact sequence numbers are expected, so adding or reordering writes shifts the
 * values asserted later.
 */
#include <gtest/gtest.h>

#include "services/dynamodb/streams/source.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_streams.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::streams::source {
namespace {

using namespace std::chrono_literals;
using namespace test_support::ddb;
using invocation::ShardPosition;

// Reduces a batch to its sequence numbers, so that one comparison checks count, order and
// identity.
std::vector<std::string> numbers(const invocation::SourceBatch& batch) {
    std::vector<std::string> out;
    for (const auto& record : batch.records) out.push_back(record->sequence_number);
    return out;
}

// Follows one shard from its first records to its roll-over. The two writes take the numbers 2 and
// 3, and all later positions refer to these.
TEST(DynamoDbStreamSource, ReadsShardsInTheLambdaEventForm) {
    StreamService streams;
    DynamoDbStreamSource source(streams.service);
    const auto arn = streams.create("Music", StreamViewType::NEW_IMAGE);
    auto item = song("Acme", "One");
    item["Year"] = n("7");
    streams.put("Music", item);
    streams.put("Music", song("Acme", "Two"));

    const auto listed = source.shards("us-east-1", arn);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].closed);
    EXPECT_FALSE(listed[0].parent_shard_id);
    const auto& shard = listed[0].shard_id;

    const auto all = source.read("us-east-1", arn, shard, ShardPosition::trim_horizon(), 10);
    EXPECT_EQ(numbers(all), (std::vector<std::string>{"000000000000000000002", "000000000000000000003"}));
    // Everything has been read, yet the batch has not ended: an open shard may still receive
    // records.
    EXPECT_FALSE(all.ended);
    EXPECT_EQ(all.next, ShardPosition::after("000000000000000000003"));
    const auto& first = *all.records[0];
    EXPECT_EQ(first.partition_key, R"({"S":"Acme"})");
    // The clock has not been advanced since the write, so both times are equal.
    EXPECT_EQ(first.created, streams.time->now());
    EXPECT_EQ(first.event["eventName"], "INSERT");
    EXPECT_EQ(first.event["dynamodb"]["NewImage"]["Year"], (nlohmann::json{{"N", "7"}}));
    EXPECT_EQ(first.event["dynamodb"]["ApproximateCreationDateTime"], 1'772'352'930);

    // "At" includes the record it names, whereas "after" 3 below leaves it out.
    const auto one = source.read("us-east-1", arn, shard, ShardPosition::at("000000000000000000003"), 10);
    EXPECT_EQ(numbers(one), std::vector<std::string>{"000000000000000000003"});
    // Nothing after the last: an empty batch on an open shard goes on from where it was.
    const auto none = source.read("us-east-1", arn, shard, ShardPosition::after("3"), 10);
    EXPECT_TRUE(none.records.empty());
    EXPECT_FALSE(none.ended);
    // The position was given as "3" and comes back zero-padded: it is parsed to a number and
    // formatted anew.
    EXPECT_EQ(none.next, ShardPosition::after("000000000000000000003"));
    // Latest starts behind the records already written, so both earlier writes stay out.
    EXPECT_TRUE(source.read("us-east-1", arn, shard, ShardPosition::latest(), 10).records.empty());

    // Four hours on the shard is closed; read to its end it has ended, and its child names it.
    streams.advance(4h);
    const auto rotated = source.shards("us-east-1", arn);
    // The roll-over adds a child and keeps the closed parent listed ahead of it, so the old
    // records can still be read.
    ASSERT_EQ(rotated.size(), 2u);
    EXPECT_TRUE(rotated[0].closed);
    EXPECT_EQ(rotated[1].parent_shard_id, shard);
    EXPECT_FALSE(rotated[1].closed);
    // Reading after 2 takes record 3, the last one, and so reaches the end of the closed shard.
    EXPECT_TRUE(source.read("us-east-1", arn, shard, ShardPosition::after("2"), 10).ended);
    // With a limit of 1, reading after 1 takes record 2 and leaves 3 behind. A closed shard has
    // not ended until its last record is read.
    EXPECT_FALSE(source.read("us-east-1", arn, shard, ShardPosition::after("1"), 1).ended);
}

// Each refusal is told apart by its message, which names the part of the request that failed.
TEST(DynamoDbStreamSource, RefusesWhatItCannotRead) {
    StreamService streams;
    DynamoDbStreamSource source(streams.service);
    const auto arn = streams.create("Music", StreamViewType::KEYS_ONLY);
    const auto shard = source.shards("us-east-1", arn)[0].shard_id;
    const auto failed = [&](const std::function<void()>& call) {
        return test_support::refusal_of(call).message;
    };
    EXPECT_EQ(failed([&] { source.read("us-east-1", arn, shard, ShardPosition::at("abc"), 1); }),
              "Invalid SequenceNumber: abc");
    // An empty number is refused like a malformed one, not taken as the start of the shard.
    EXPECT_EQ(failed([&] { source.read("us-east-1", arn, shard, ShardPosition::after(""), 1); }),
              "Invalid SequenceNumber: ");
    // The ARN itself is valid, but a stream is found only in its own region.
    EXPECT_EQ(failed([&] { source.shards("eu-west-1", arn); }),
              "Requested resource not found: Stream: " + arn + " not found");
    // Here the stream is found and the shard is not, which gives a message of its own.
    EXPECT_EQ(failed([&] { source.read("us-east-1", arn, "shardId-x", ShardPosition::latest(), 1); }),
              "Requested resource not found: Shard does not exist");
    // Deletes the table and moves the clock on by a day; after that the stream is refused in the
    // same words as one that never existed.
    streams.service->tables().delete_table(stream_region,
                                           models::dynamodb::TableRef::parse("Music"));
    streams.advance(24h);
    EXPECT_EQ(failed([&] { source.shards("us-east-1", arn); }),
              "Requested resource not found: Stream: " + arn + " not found");
}

// Uses a numeric hash key to show that the type marker comes from the attribute's value and is not
// fixed to "S".
TEST(DynamoDbStreamSource, APartitionKeyIsItsValueInDynamoDbJson) {
    StreamService streams;
    models::dynamodb::requests::NewTable table;
    table.name = "Numbers";
    table.billing_mode = models::dynamodb::table::BillingMode::PAY_PER_REQUEST;
    table.key_schema = {hash("pk")};
    table.attribute_definitions = {{"pk", models::dynamodb::key::ScalarType::N}};
    // With keys only, records carry no images, so the partition key has to come from the record's
    // keys.
    table.stream = models::dynamodb::requests::StreamSpecification{true, StreamViewType::KEYS_ONLY};
    const auto arn =
        streams.service->tables().create_table(stream_region, table).latest_stream->arn;
    streams.runner->run_all();
    streams.put("Numbers", Item{{"pk", n("7")}});
    DynamoDbStreamSource source(streams.service);
    const auto shard = source.shards("us-east-1", arn)[0].shard_id;
    const auto batch = source.read("us-east-1", arn, shard, ShardPosition::trim_horizon(), 5);
    ASSERT_EQ(batch.records.size(), 1u);
    // The number stays quoted, because DynamoDB JSON writes numbers as strings.
    EXPECT_EQ(batch.records[0]->partition_key, R"({"N":"7"})");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::streams::source
