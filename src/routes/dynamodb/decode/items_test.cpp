#include "routes/dynamodb/decode/items.hpp"

#include <gtest/gtest.h>

#include "routes/dynamodb/decode/decode_texts_test.hpp"

namespace quoravin::routes::dynamodb::decode::items {
namespace {

namespace conditions = models::dynamodb::conditions;
using models::dynamodb::capacity::ReturnCapacity;
using models::dynamodb::items::ReturnValues;

const std::string v = "ValidationException: ";
const std::string key_null = "Value null at 'key' failed to satisfy constraint: Member must not be null";
const std::string return_values_all =
    "Value 'ALL' at 'returnValues' failed to satisfy constraint: Member must satisfy enum value "
    "set: [ALL_NEW, UPDATED_OLD, ALL_OLD, NONE, UPDATED_NEW]";

TEST(DynamoItemRequests, RefusalsInOrder) {
    using test_texts::Decoder;
    const Decoder put = [](const DynamoInput& in) { put_item(in); };
    const Decoder del = [](const DynamoInput& in) { delete_item(in); };
    const Decoder update = [](const DynamoInput& in) { update_item(in); };
    const Decoder get = [](const DynamoInput& in) { get_item(in); };
    const test_texts::DecoderCase cases[] = {
        // The table name is checked before everything else.
        {&del, R"({})", v + "The parameter 'TableName' is required but was not present in the "
                            "request"},
        {&del, R"({"TableName":"t","ReturnValues":"ALL","ReturnValuesOnConditionCheckFailure":"NONE"})",
         v + "2 validation errors detected: " + key_null + "; " + return_values_all},
        {&put, R"({"TableName":"t","ReturnValuesOnConditionCheckFailure":"all_old",
                   "ReturnConsumedCapacity":"SOME","ReturnItemCollectionMetrics":"ALL"})",
         v + "4 validation errors detected: Value null at 'item' failed to satisfy constraint: "
             "Member must not be null; Value 'SOME' at 'returnConsumedCapacity' failed to satisfy "
             "constraint: Member must satisfy enum value set: [INDEXES, TOTAL, NONE]; Value 'ALL' "
             "at 'returnItemCollectionMetrics' failed to satisfy constraint: Member must satisfy "
             "enum value set: [SIZE, NONE]; Value 'all_old' at "
             "'returnValuesOnConditionCheckFailure' failed to satisfy constraint: Member must "
             "satisfy enum value set: [ALL_OLD, NONE]"},
        // A wrong JSON type ends decoding at once; the missing Key is not reported.
        {&del, R"({"TableName":"t","ReturnValues":5})",
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        // ALL_NEW decodes; the engine narrows it.
        {&put, R"({"TableName":"t","Item":{"a":{"S":"x"}},"ReturnValues":"ALL_NEW"})", "ok"},
        {&update, R"({"TableName":"t","Key":{"a":{"S":"x"}},"ReturnValues":"UPDATED_NEW"})", "ok"},
        {&put, R"({"TableName":"t","Item":{},"ConditionExpression":"a","Expected":{}})",
         v + "Can not use both expression and non-expression parameters in the same request: "
             "Non-expression parameters: {Expected} Expression parameters: {ConditionExpression}"},
        {&put, R"({"TableName":"t","Item":{},"ConditionExpression":"a","Expected":null,
                   "ExpressionAttributeValues":{":v":{"S":"x"}}})", "ok"},
        {&update, R"({"TableName":"t","Key":{},"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeValues can only be specified when using expressions: "
             "UpdateExpression and ConditionExpression are null"},
        {&update, R"({"TableName":"t","Key":{},"UpdateExpression":"SET a = :v",
                      "AttributeUpdates":{}})",
         v + "Can not use both expression and non-expression parameters in the same request: "
             "Non-expression parameters: {AttributeUpdates} Expression parameters: "
             "{UpdateExpression}"},
        // Attribute values are decoded after the guard.
        {&put, R"({"TableName":"t","Item":{"a":{"N":"x"}}})",
         v + "The parameter cannot be converted to a numeric value: x"},
        {&get, R"({"TableName":"t","AttributesToGet":[],"ReturnConsumedCapacity":"X"})",
         v + "3 validation errors detected: " + key_null +
             "; Value '[]' at 'attributesToGet' failed to satisfy constraint: Member must have "
             "length greater than or equal to 1; Value 'X' at 'returnConsumedCapacity' failed to "
             "satisfy constraint: Member must satisfy enum value set: [INDEXES, TOTAL, NONE]"},
        {&get, R"({"TableName":"t","Key":{},"AttributesToGet":["a","b","a"]})",
         v + "One or more parameter values were invalid: Duplicate value in attribute name: a"},
        {&get, R"({"TableName":"t","Key":{},"AttributesToGet":["a"],"ProjectionExpression":"a"})",
         v + "Can not use both expression and non-expression parameters in the same request: "
             "Non-expression parameters: {AttributesToGet} Expression parameters: "
             "{ProjectionExpression}"},
        // GetItem has no ExpressionAttributeValues member: it is ignored.
        {&get, R"({"TableName":"t","Key":{},"ExpressionAttributeValues":{":v":{"S":"x"}}})", "ok"},
    };
    test_texts::expect_decoder_outcomes(cases);
}

TEST(DynamoItemRequests, RecordsCarryEveryMember) {
    const auto put = put_item(DynamoInput::parse(
        R"J({"TableName":"arn:aws:dynamodb:eu-west-1:123456789012:table/Music",
            "Item":{"Artist":{"S":"A"},"Price":{"N":"1.50"}},
            "ConditionExpression":"attribute_not_exists(#a)","ExpressionAttributeNames":{"#a":"Artist"},
            "ReturnValues":"ALL_OLD","ReturnConsumedCapacity":"INDEXES",
            "ReturnItemCollectionMetrics":"SIZE","ReturnValuesOnConditionCheckFailure":"ALL_OLD"})J"));
    ASSERT_NE(put.table.arn(), nullptr);
    EXPECT_EQ(put.table.arn()->region.name(), "eu-west-1");
    EXPECT_EQ(put.table.table(), "Music");
    EXPECT_EQ(models::dynamodb::value::to_json(put.item).dump(),
              R"({"Artist":{"S":"A"},"Price":{"N":"1.5"}})");
    EXPECT_EQ(put.returns.values, ReturnValues::ALL_OLD);
    EXPECT_EQ(put.returns.capacity, ReturnCapacity::INDEXES);
    EXPECT_TRUE(put.returns.collection_metrics);
    EXPECT_TRUE(put.guard.return_old);
    EXPECT_EQ(std::get<conditions::ConditionText>(put.guard.condition).text,
              "attribute_not_exists(#a)");
    EXPECT_EQ(put.guard.attributes.names.at("#a"), "Artist");

    const auto get = get_item(DynamoInput::parse(
        R"({"TableName":"Music","Key":{"Artist":{"S":"A"}},"AttributesToGet":["b","a"],
            "ConsistentRead":true})"));
    EXPECT_TRUE(get.consistent_read);
    EXPECT_EQ(get.capacity, ReturnCapacity::NONE);
    EXPECT_EQ(std::get<std::vector<std::string>>(get.projection),
              (std::vector<std::string>{"b", "a"}));

    const auto defaults = update_item(DynamoInput::parse(R"({"TableName":"t","Key":{}})"));
    EXPECT_TRUE(std::holds_alternative<conditions::NoUpdate>(defaults.update));
    EXPECT_EQ(defaults.returns, WriteReturns{});
    EXPECT_FALSE(defaults.guard.return_old);
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::items
