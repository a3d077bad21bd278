/*
 * Pins the exact text of the batch and transaction replies by comparing dump() output, so member
 * names, their order, number format and left-out members are all checked at once. One test covers
 * the reply bodies and the echoed unprocessed keys, the other the cancellation reasons. Items come
 * from a small helper that makes a one-attribute key.
 */
#include "routes/dynamodb/encode/batches.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::dynamodb::encode::batches {
namespace {

namespace model = models::dynamodb;
using model::batches::BatchTable;
using model::capacity::ConsumedCapacity;
using model::capacity::ReportedCapacity;
using model::capacity::ReturnCapacity;

// Gives an item with the single string attribute "pk", which serves as a key, an old item and,
// through at("pk"), a bare attribute value.
model::Item key_of(std::string value) { return model::Item{{"pk", model::value::S{std::move(value)}}}; }

TEST(DynamoBatchReplies, Bodies) {
    BatchWriteOutcome written;
    EXPECT_EQ(batch_write(written).dump(), R"({"UnprocessedItems":{}})");
    EXPECT_EQ(transact_write({}).dump(), "{}");
    // Capacity is held in half units, so 2 is written as 1.0; TOTAL mode adds no breakdown by
    // table or index.
    written.capacity = {ReportedCapacity{ConsumedCapacity{"t", {}, {}, 2}, ReturnCapacity::TOTAL}};
    // Ten bytes are less than one GiB, so the size range is [0.0,1.0].
    written.metrics = {{"t", {{key_of("a"), 10}}}};
    EXPECT_EQ(batch_write(written).dump(),
              R"({"ConsumedCapacity":[{"CapacityUnits":1.0,"TableName":"t"}],)"
              R"("ItemCollectionMetrics":{"t":[{"ItemCollectionKey":{"pk":{"S":"a"}},)"
              R"("SizeEstimateRangeGB":[0.0,1.0]}]},"UnprocessedItems":{}})");

    // Both containers are written even when empty, unlike the capacity list.
    EXPECT_EQ(batch_get({}).dump(), R"({"Responses":{},"UnprocessedKeys":{}})");

    // An unprocessed entry echoes the request's form: AttributesToGet without an expression,
    // ConsistentRead only when given, never the values.
    KeysAndAttributes names{BatchTable::parse("arn:aws:dynamodb:r:1:table/t"), {key_of("a")},
                            std::vector<std::string>{"x", "a"}, {{{"#n", "n"}}, {{":v", key_of("v").at("pk")}}},
                            std::nullopt};
    EXPECT_EQ(keys_and_attributes(names).dump(),
              R"({"AttributesToGet":["x","a"],"ExpressionAttributeNames":{"#n":"n"},)"
              R"("Keys":[{"pk":{"S":"a"}}]})");
    // A default projection and no attribute names leave just the keys and the given read
    // consistency.
    KeysAndAttributes bare{BatchTable::parse("t"), {key_of("a")}, {}, {}, true};
    EXPECT_EQ(keys_and_attributes(bare).dump(), R"({"ConsistentRead":true,"Keys":[{"pk":{"S":"a"}}]})");

    TransactGetOutcome read;
    // The null second response must appear as {} and keep its place after the found item.
    read.responses = {std::make_shared<const model::Item>(key_of("a")), nullptr};
    EXPECT_EQ(transact_get(read).dump(), R"({"Responses":[{"Item":{"pk":{"S":"a"}}},{}]})");
}

TEST(DynamoBatchReplies, CancellationReasons) {
    // Covers the three kinds of outcome, with a condition failure both without and with the old
    // item. The expected codes are shorter than the exception names: ValidationException becomes
    // ValidationError, and ResourceNotFoundException loses its suffix.
    EXPECT_EQ(cancellation({CancellationReason::NoFailure{},
                            CancellationReason::ConditionFailed{},
                            CancellationReason::ConditionFailed{key_of("old")},
                            CancellationReason::Failed{AwsError("ValidationException", "M", 400)},
                            CancellationReason::Failed{AwsError("ResourceNotFoundException", "R", 400)}})
                  .dump(),
              R"({"CancellationReasons":[{"Code":"None"},)"
              R"({"Code":"ConditionalCheckFailed","Message":"The conditional request failed"},)"
              R"({"Code":"ConditionalCheckFailed","Item":{"pk":{"S":"old"}},)"
              R"("Message":"The conditional request failed"},{"Code":"ValidationError","Message":"M"},)"
              R"({"Code":"ResourceNotFound","Message":"R"}]})");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::encode::batches
