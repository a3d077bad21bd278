/*
 * Sends whole requests through KinesisEndpoint to a real Kinesis service on a manual clock and
 * compares each reply as one line of text. Refusals are a table run against one existing stream.
 * Replies is a single sequence in which streams, records and clock time build up, so its steps
 * depend on their order.
 */
#include "routes/kinesis/kinesis_endpoint.hpp"

#include <gtest/gtest.h>

#include "services/kinesis/kinesis.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::kinesis {
namespace {

using nlohmann::json;

// The members are initialised in the order they are declared, and each needs the one before: the
// service takes the clock and the endpoint takes the service.
class KinesisEndpointTest : public ::testing::Test {
  protected:
    // "status code message" of a refusal, or "200" and the reply of a success.
    std::string call(std::optional<std::string> target, const std::string& body,
                     const std::string& region = "us-east-1") const {
        const auto response =
            endpoint.respond(test_support::target_call(std::move(target), body, region));
        // Checked in the helper, so that every call in this file, refused or answered, also proves
        // that the checksum header is there.
        EXPECT_TRUE(response.header("x-amz-crc32").has_value());
        return test_support::reply_line(response);
    }
    // Adds the target prefix for calls that are meant to reach an operation; tests of the target
    // itself use call().
    std::string kinesis(const std::string& operation, const std::string& body) const {
        return call("Kinesis_20131202." + operation, body);
    }

    // Stands still until a test advances it, so timestamps can be compared exactly. The odd 250 ms
    // show in replies as the fraction .25.
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::milliseconds(1'700'000'000'250)));
    std::shared_ptr<services::kinesis::Kinesis> service =
        std::make_shared<services::kinesis::Kinesis>("123456789012", clock);
    KinesisEndpoint endpoint{service};
};

TEST_F(KinesisEndpointTest, Refusals) {
    const std::string arn = "arn:aws:kinesis:us-east-1:123456789012:stream/orders";
    // With this stream in place, a refusal that names orders comes from the faulty member and not
    // from a missing stream.
    service->create("us-east-1", "orders", 1, std::nullopt);
    const std::string unknown = "400 UnknownOperationException ";
    // The rows also fix which fault wins when a call has several: a broken body beats an unknown
    // operation, and an unknown shard beats a stream that does not exist. Members that are null
    // count as absent, so DescribeStream with two nulls is told that one of them is required.
    const struct {
        std::optional<std::string> target;
        std::string body;
        std::string expected;
    } cases[] = {
        {std::nullopt, "{}", unknown + "Unknown operation"},
        {"Kinesis_20131202.", "{}", unknown + "Unknown operation"},
        {"Kinesis_20131202.PutRecord", "{}", unknown + "Operation PutRecord is not served"},
        {"Kinesis_20131202.PutRecords", "{}", unknown + "Operation PutRecords is not served"},
        {"Kinesis_20131201.ListStreams", "{}",
         unknown + "Operation Kinesis_20131201.ListStreams is not served"},
        // The body is read before the operation's name.
        {"Kinesis_20131202.PutRecord", "{",
         "400 SerializationException Malformed JSON request body"},
        {"Kinesis_20131202.ListStreams", R"({"Limit":0})",
         "400 InvalidArgumentException Invalid Limit"},
        {"Kinesis_20131202.CreateStream", R"({"ShardCount":1})",
         "400 InvalidArgumentException StreamName is required"},
        {"Kinesis_20131202.DescribeStream", R"({"StreamName":null,"StreamARN":null})",
         "400 InvalidArgumentException StreamName or StreamARN is required"},
        {"Kinesis_20131202.DescribeStream", R"({"StreamName":"nope"})",
         "400 ResourceNotFoundException Stream does not exist"},
        {"Kinesis_20131202.DescribeStream",
         R"({"StreamARN":"arn:aws:kinesis:eu-west-1:123456789012:stream/orders"})",
         "400 InvalidArgumentException Stream must belong to this account and region"},
        {"Kinesis_20131202.GetShardIterator",
         R"({"StreamName":"nope","ShardId":"shardId-000000000001"})",
         "400 InvalidArgumentException Unknown shard"},
        {"Kinesis_20131202.GetShardIterator",
         R"({"StreamName":"orders","ShardId":"shardId-000000000000"})",
         "400 InvalidArgumentException ShardIteratorType is required"},
        {"Kinesis_20131202.GetRecords", R"({"ShardIterator":"local-1-1","Limit":0})",
         "400 InvalidArgumentException Limit must be between 1 and 10000"},
        {"Kinesis_20131202.GetRecords", R"({"Limit":5})",
         "400 InvalidArgumentException ShardIterator is required"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.target, c.body), c.expected) << c.target.value_or("(none)") << c.body;
    }
    // Still one stream after all the refusals: the CreateStream call without a name left nothing
    // behind.
    EXPECT_EQ(service->list("us-east-1").size(), 1u);
}

TEST_F(KinesisEndpointTest, Replies) {
    EXPECT_EQ(kinesis("CreateStream", R"({"StreamName":"orders","ShardCount":1})"), "200 {}");
    const std::string arn = "arn:aws:kinesis:us-east-1:123456789012:stream/orders";
    // The null StreamName is ignored and the ARN alone finds the stream. The creation time is the
    // clock's 1700000000250 ms written in seconds.
    EXPECT_EQ(
        kinesis("DescribeStreamSummary", R"({"StreamName":null,"StreamARN":")" + arn + "\"}"),
        "200 "
        R"({"StreamDescriptionSummary":{"ConsumerCount":0,"EncryptionType":"NONE","EnhancedMonitoring":[],"OpenShardCount":1,"RetentionPeriodHours":24,"StreamARN":")" +
            arn +
            R"(","StreamCreationTimestamp":1700000000.25,"StreamName":"orders","StreamStatus":"ACTIVE"}})");
    EXPECT_EQ(
        kinesis("ListShards", R"({"StreamName":"orders"})"),
        "200 "
        R"({"Shards":[{"HashKeyRange":{"EndingHashKey":"340282366920938463463374607431768211455","StartingHashKey":"0"},"SequenceNumberRange":{"StartingSequenceNumber":"1"},"ShardId":"shardId-000000000000"}]})");
    // Records are put in through the service, as the endpoint refuses PutRecord.
    service->append(arn, service->lookup(arn), "hello", "key");
    // The time asked for, .2, lies before the record's arrival at .25, so the iterator points at
    // record 1.
    EXPECT_EQ(
        kinesis(
            "GetShardIterator",
            R"({"StreamName":"orders","ShardId":"shardId-000000000000","ShardIteratorType":"AT_TIMESTAMP","Timestamp":1700000000.2})"),
        R"(200 {"ShardIterator":"local-1-1"})");
    // The next iterator moves on to 2 although no such record exists yet; the read further down
    // uses it once there is one.
    EXPECT_EQ(
        kinesis("GetRecords", R"({"ShardIterator":"local-1-1"})"),
        "200 "
        R"({"MillisBehindLatest":0,"NextShardIterator":"local-1-2","Records":[{"ApproximateArrivalTimestamp":1700000000.25,"Data":"aGVsbG8=","PartitionKey":"key","SequenceNumber":"1"}]})");
    // Whole seconds read as JSON writes the double: with ".0".
    clock->advance(std::chrono::milliseconds(750));
    // Empty data must come out as "" and the quote in the key must be escaped, since this reply is
    // assembled as text. The arrival is 250 + 750 ms, a whole second later.
    service->append(arn, service->lookup(arn), "", "k\"");
    EXPECT_EQ(kinesis("GetRecords", R"({"ShardIterator":"local-1-2"})"),
              "200 "
              R"({"MillisBehindLatest":0,"NextShardIterator":"local-1-3","Records":[{"ApproximateArrivalTimestamp":1700000001.0,"Data":"","PartitionKey":"k\"","SequenceNumber":"2"}]})");
    // Created after orders but listed before it, which shows that the listing goes by name and not
    // by age.
    for (const char* name : {"b", "c"}) service->create("us-east-1", name, 1, std::nullopt);
    // Three streams and a limit of 2: the page is full with one name left, so the token is its
    // last name, c.
    EXPECT_EQ(kinesis("ListStreams", R"({"Limit":2})"),
              R"(200 {"HasMoreStreams":true,"NextToken":"c","StreamNames":["b","c"]})");
    // Resumes after c. The one name left does not fill the page, so there is no NextToken member
    // at all.
    EXPECT_EQ(kinesis("ListStreams", R"({"Limit":2,"NextToken":"c"})"),
              R"(200 {"HasMoreStreams":false,"StreamNames":["orders"]})");
    // Starting from the last name leaves an empty array, not null and not an error.
    EXPECT_EQ(kinesis("ListStreams", R"({"ExclusiveStartStreamName":"orders"})"),
              R"(200 {"HasMoreStreams":false,"StreamNames":[]})");
    EXPECT_EQ(kinesis("DeleteStream", R"({"StreamName":"b"})"), "200 {}");
}

}  // namespace
}  // namespace quoravin::routes::kinesis
