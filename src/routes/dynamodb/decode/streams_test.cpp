/*
 * Runs the stream decoders over tables of request bodies paired with their exact outcome, where
 * "ok" stands for an accepted body and other texts are the full error. Comparing whole messages
 * also fixes the order and the count of gathered violations. Small builders supply valid required
 * members, so that a case shows only the part it varies. Since the tables do not look at the
 * decoded record, two of the tests also decode one body directly and check its fields.
 */
#include "routes/dynamodb/decode/streams.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "routes/dynamodb/decode/decode_texts_test.hpp"
#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::streams {
namespace {

using namespace test_texts;
using test_support::dynamo_outcome;

// Well inside the 37 to 1024 characters allowed, so it adds no violation to cases about other
// members.
const std::string arn =
    "arn:aws:dynamodb:us-east-1:000000000000:table/Music/stream/2026-03-01T08:15:30.250";
// 37 characters long, inside the 28 to 65 allowed for a shard id.
const std::string shard = "shardId-00000001772352930250-8dec8e9f";

const std::string at_least_one = "Member must have value greater than or equal to 1";
const std::string at_most_hundred = "Member must have value less than or equal to 100";
// The order of the names is part of the message and has to follow the list given in
// shard_iterator.
const std::string types =
    "Member must satisfy enum value set: [TRIM_HORIZON, LATEST, AT_SEQUENCE_NUMBER, "
    "AFTER_SEQUENCE_NUMBER]";

// Limits of 100 and 101 mark the two sides of the upper bound, and 0 falls below the lower. A
// filter with two faults reports its type before its shard id, and a filter without a type is
// accepted. A filter that is a string and an ARN that is a number are errors of JSON type, which
// carry no violation count.
TEST(DynamoStreamsDecoding, DescribeStream) {
    const auto with = [](std::string_view extra) {
        // Doubled braces are literal ones to fmt. The comma before the extra part is fixed, so
        // that part must not be empty.
        return fmt::format(R"({{"StreamArn":"{}",{}}})", arn, extra);
    };
    expect_outcomes(
        {
            {with(R"("Limit":100,"ExclusiveStartShardId":")" + shard + R"(")"), "ok"},
            {"{}", one + null_at("streamArn")},
            {R"({"StreamArn":"arn:short"})",
             one + value_at("arn:short", "streamArn",
                            "Member must have length greater than or equal to 37")},
            {with(R"("Limit":0)"), one + value_at("0", "limit", at_least_one)},
            {with(R"("Limit":101)"), one + value_at("101", "limit", at_most_hundred)},
            {with(R"("ShardFilter":{"Type":"PARENT","ShardId":"short"})"),
             "ValidationException: 2 validation errors detected: " +
                 value_at("PARENT", "shardFilter.type",
                          "Member must satisfy enum value set: [CHILD_SHARDS]") +
                 "; " +
                 value_at("short", "shardFilter.shardId",
                          "Member must have length greater than or equal to 28")},
            {with(R"("ShardFilter":{"ShardId":")" + shard + R"("})"), "ok"},
            {with(R"("ShardFilter":"CHILD_SHARDS")"),
             "SerializationException: Unexpected field type"},
            {R"({"StreamArn":7})", "SerializationException: NUMBER_VALUE cannot be converted to String"},
        },
        describe_stream);
    // Shows that the values reach the record: the ARN is moved in after the checks, and the shard
    // id comes out of the nested filter.
    const auto decoded = describe_stream(DynamoInput::parse(
        with(R"("ShardFilter":{"Type":"CHILD_SHARDS","ShardId":")" + shard + R"("})")));
    EXPECT_EQ(decoded.stream_arn, arn);
    EXPECT_EQ(decoded.shard_filter, shard);
}

TEST(DynamoStreamsDecoding, ListStreams) {
    // The table ARN has a permitted length, so only the pattern breaks. In the body with three
    // faults the table name is reported last although the decoder reads it first: the order of the
    // checks counts, not the order of the reads.
    expect_outcomes(
        {
            {"{}", "ok"},
            {R"({"TableName":"Music","Limit":1})", "ok"},
            {R"({"Limit":101})", one + value_at("101", "limit", at_most_hundred)},
            {R"({"TableName":"arn:aws:dynamodb:us-east-1:000000000000:table/Music"})",
             one + value_at("arn:aws:dynamodb:us-east-1:000000000000:table/Music", "tableName",
                            "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+")},
            {R"({"ExclusiveStartStreamArn":"x","Limit":0,"TableName":"ab"})",
             "ValidationException: 3 validation errors detected: " +
                 value_at("x", "exclusiveStartStreamArn",
                          "Member must have length greater than or equal to 37") +
                 "; " + value_at("0", "limit", at_least_one) + "; " +
                 value_at("ab", "tableName", "Member must have length greater than or equal to 3")},
        },
        list_streams);
}

TEST(DynamoStreamsDecoding, GetShardIterator) {
    // The extra part brings its own leading comma here, which lets it be left out altogether.
    const auto with = [](std::string_view type, std::string_view extra = "") {
        return fmt::format(R"({{"StreamArn":"{}","ShardId":"{}","ShardIteratorType":"{}"{}}})", arn,
                           shard, type, extra);
    };
    // As short as the length rule permits, leading zeros included.
    const std::string digits21 = "000000000000000000042";
    // The number "12345" is refused even for TRIM_HORIZON, because the length rule does not depend
    // on the type. The numbers with a letter or a plus sign are long enough to pass that rule, so
    // it is the parser that refuses them. In the body with three faults, "latest" shows that type
    // names are matched with their case.
    expect_outcomes(
        {
            {with("TRIM_HORIZON"), "ok"},
            {with("AT_SEQUENCE_NUMBER", R"(,"SequenceNumber":")" + digits21 + R"(")"), "ok"},
            {with("TRIM_HORIZON", R"(,"SequenceNumber":"12345")"),
             one + value_at("12345", "sequenceNumber",
                            "Member must have length greater than or equal to 21")},
            {with("AT_SEQUENCE_NUMBER"),
             "ValidationException: SequenceNumber is required for ShardIteratorType "
             "AT_SEQUENCE_NUMBER"},
            {with("AFTER_SEQUENCE_NUMBER"),
             "ValidationException: SequenceNumber is required for ShardIteratorType "
             "AFTER_SEQUENCE_NUMBER"},
            {with("AFTER_SEQUENCE_NUMBER", R"(,"SequenceNumber":"00000000000000000004a")"),
             "ValidationException: Invalid SequenceNumber: 00000000000000000004a"},
            {with("AT_SEQUENCE_NUMBER", R"(,"SequenceNumber":"+00000000000000000042")"),
             "ValidationException: Invalid SequenceNumber: +00000000000000000042"},
            // 2^128 does not fit.
            {with("AT_SEQUENCE_NUMBER",
                  R"(,"SequenceNumber":"340282366920938463463374607431768211456")"),
             "ValidationException: Invalid SequenceNumber: "
             "340282366920938463463374607431768211456"},
            {R"({"ShardId":"shardId-01","ShardIteratorType":"latest"})",
             "ValidationException: 3 validation errors detected: " + null_at("streamArn") + "; " +
                 value_at("shardId-01", "shardId",
                          "Member must have length greater than or equal to 28") +
                 "; " + value_at("latest", "shardIteratorType", types)},
            {fmt::format(R"({{"StreamArn":"{}"}})", arn),
             "ValidationException: 2 validation errors detected: " + null_at("shardId") + "; " +
                 null_at("shardIteratorType")},
        },
        shard_iterator);
    // The number is 2^128 - 1, one below the value refused in the table above, so the two together
    // mark the edge of the range.
    const auto decoded = shard_iterator(DynamoInput::parse(
        with("AFTER_SEQUENCE_NUMBER", R"(,"SequenceNumber":"340282366920938463463374607431768211455")")));
    // The complement of zero sets all 128 bits, which gives the largest value without a literal of
    // that width.
    EXPECT_EQ(decoded.position.sequence_number->value, ~static_cast<unsigned __int128>(0));
}

TEST(DynamoStreamsDecoding, GetRecords) {
    // A Limit of 5000 is accepted here, where ListStreams refuses 101. An empty iterator counts as
    // present and breaks the length rule, not the null rule. The last iterator has 2049
    // characters, one too many, and the message repeats it in full.
    expect_outcomes(
        {
            {R"({"ShardIterator":"abc","Limit":5000})", "ok"},
            {"{}", one + null_at("shardIterator")},
            {R"({"ShardIterator":"","Limit":0})",
             "ValidationException: 2 validation errors detected: " +
                 value_at("", "shardIterator", "Member must have length greater than or equal to 1") +
                 "; " + value_at("0", "limit", at_least_one)},
            {fmt::format(R"({{"ShardIterator":"{}"}})", std::string(2049, 'a')),
             one + value_at(std::string(2049, 'a'), "shardIterator",
                            "Member must have length less than or equal to 2048")},
        },
        get_records);
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::streams
