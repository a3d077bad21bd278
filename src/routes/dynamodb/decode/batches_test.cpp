#include "routes/dynamodb/decode/batches.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "routes/dynamodb/decode/transact.hpp"
#include "routes/dynamodb/decode/decode_texts_test.hpp"
#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::batches {
namespace {

namespace conditions = models::dynamodb::conditions;
namespace transactions = models::dynamodb::transactions;
using test_support::dynamo_outcome;

const std::string invalid = "ValidationException: ";
const std::string one = invalid + "1 validation error detected: ";

// `count` comma-separated copies of `element`.
std::string repeated(const std::string& element, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i == 0 ? "" : ",") + element;
    return out;
}

const std::string put_a = R"({"PutRequest":{"Item":{"pk":{"S":"a"}}}})";
const std::string key_a = R"({"pk":{"S":"a"}})";
const std::string tx_put = R"({"Put":{"TableName":"t","Item":{"pk":{"S":"a"}}}})";
const std::string tx_get = R"({"Get":{"TableName":"t","Key":{"pk":{"S":"a"}}}})";

TEST(DynamoBatchRequests, RefusalsInOrder) {
    using test_texts::Decoder;
    const Decoder write = [](const DynamoInput& in) { batch_write(in); };
    const Decoder get = [](const DynamoInput& in) { batch_get(in); };
    const Decoder tx_write = [](const DynamoInput& in) { transact::transact_write(in); };
    const Decoder tx_read = [](const DynamoInput& in) { transact::transact_get(in); };
    const std::string items_null =
        "Value null at 'requestItems' failed to satisfy constraint: Member must not be null";
    const std::string map_value =
        one + "Value at 'requestItems' failed to satisfy constraint: Map value must satisfy "
              "constraint: [Member must have length less than or equal to 25, Member must have "
              "length greater than or equal to 1]";
    const std::string kinds =
        invalid + "Supplied WriteRequest must contain exactly one of PutRequest or DeleteRequest";
    const std::string action_kinds =
        invalid + "TransactItems can only contain one of Check, Put, Update or Delete";
    const std::string keys_empty =
        "Value '[]' at 'requestItems.T.member.keys' failed to satisfy constraint: Member must "
        "have length greater than or equal to 1";
    const std::string attributes_empty =
        "Value '[]' at 'attributesToGet' failed to satisfy constraint: Member must have length "
        "greater than or equal to 1";
    const test_texts::DecoderCase cases[] = {
        // BatchWriteItem.
        {&write, "{}", one + items_null},
        {&write, R"({"RequestItems":{}})",
         one + "Value '{}' at 'requestItems' failed to satisfy constraint: Member must have "
               "length greater than or equal to 1"},
        {&write, R"({"ReturnConsumedCapacity":"total"})",
         invalid + "2 validation errors detected: " + items_null +
             "; Value 'total' at 'returnConsumedCapacity' failed to satisfy constraint: Member "
             "must satisfy enum value set: [INDEXES, TOTAL, NONE]"},
        {&write, R"({"RequestItems":{"T":[]},"ReturnConsumedCapacity":1})",
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        {&write, R"({"RequestItems":{"T":[)" + repeated(put_a, 25) + "]}}", "ok"},
        {&write, R"({"RequestItems":{"T":[)" + repeated(put_a, 26) + "]}}", map_value},
        {&write, R"({"RequestItems":{"T":[]}})", map_value},
        {&write, R"({"RequestItems":{"T":null}})", map_value},
        {&write, R"({"RequestItems":{"T":[)" + repeated(put_a, 13) + R"(],"U":[)" +
                     repeated(put_a, 13) + "]}}",
         invalid + "Too many items requested for the BatchWriteItem call"},
        {&write, R"({"RequestItems":{"T":[{"PutRequest":null,"DeleteRequest":{"Key":{}}}]}})", "ok"},
        {&write, R"({"RequestItems":{"T":[{"PutRequest":{"Item":{}},"DeleteRequest":{"Key":{}}}]}})",
         kinds},
        {&write, R"({"RequestItems":{"T":[{}]}})", kinds},
        {&write, R"({"RequestItems":{"T":[)" + put_a + "," + put_a + R"(,{"PutRequest":{}}]}})",
         one + "Value null at 'requestItems.T.member.3.member.putRequest.item' failed to "
               "satisfy constraint: Member must not be null"},
        {&write, R"({"RequestItems":{"T":[{"DeleteRequest":{}}]}})",
         one + "Value null at 'requestItems.T.member.1.member.deleteRequest.key' failed to "
               "satisfy constraint: Member must not be null"},
        // BatchGetItem.
        {&get, R"({"RequestItems":{"T":{"Keys":[)" + repeated(key_a, 100) + "]}}}", "ok"},
        {&get, R"({"RequestItems":{"T":{"Keys":[)" + repeated(key_a, 101) + "]}}}",
         one + "Value at 'requestItems.T.member.keys' failed to satisfy constraint: Member must "
               "have length less than or equal to 100"},
        {&get, R"({"RequestItems":{"T":{"Keys":[)" + repeated(key_a, 60) + R"(]},"U":{"Keys":[)" +
                   repeated(key_a, 60) + "]}}}",
         invalid + "Too many items requested for the BatchGetItem call"},
        {&get, R"({"RequestItems":{"T":{"Keys":[)" + repeated(key_a, 60) + R"(]},"U":{"Keys":[{"pk":{"Q":"x"}}]}}})",
         invalid + "Supplied AttributeValue is empty, must contain exactly one of the "
                   "supported datatypes"},
        {&get, R"({"RequestItems":{"T":{"Keys":[],"AttributesToGet":[]}}})",
         invalid + "2 validation errors detected: " + keys_empty + "; " + attributes_empty},
        {&get, R"({"RequestItems":{"T":{"Keys":[{}],"AttributesToGet":["a","a"]}}})",
         invalid + "One or more parameter values were invalid: Duplicate value in attribute "
                   "name: a"},
        {&get, R"({"RequestItems":{"T":{"Keys":[{}],"AttributesToGet":["a"],"ProjectionExpression":"a"}}})",
         invalid + "Can not use both expression and non-expression parameters in the same "
                   "request: Non-expression parameters: {AttributesToGet} Expression parameters: "
                   "{ProjectionExpression}"},
        // TransactWriteItems.
        {&tx_write, "{}",
         one + "Value null at 'transactItems' failed to satisfy constraint: Member must not be "
               "null"},
        {&tx_write, R"({"TransactItems":[]})",
         one + "Value '[]' at 'transactItems' failed to satisfy constraint: Member must have "
               "length greater than or equal to 1"},
        {&tx_write, R"({"TransactItems":[)" + repeated(tx_put, 100) + R"(],"ClientRequestToken":")" +
                        std::string(36, 't') + R"("})",
         "ok"},
        {&tx_write, R"({"TransactItems":[)" + tx_put + R"(],"ClientRequestToken":")" +
                        std::string(37, 't') + R"("})",
         one + "Value '" + std::string(37, 't') + "' at 'clientRequestToken' failed to satisfy "
               "constraint: Member must have length less than or equal to 36"},
        {&tx_write, R"({"TransactItems":[)" + tx_put + R"(],"ClientRequestToken":""})",
         one + "Value '' at 'clientRequestToken' failed to satisfy constraint: Member must have "
               "length greater than or equal to 1"},
        {&tx_write, R"({"TransactItems":[{"Put":{"TableName":"t","Item":{}},"Update":{}}]})",
         action_kinds},
        {&tx_write, R"({"TransactItems":[{}]})", action_kinds},
        {&tx_write, R"({"TransactItems":[{"Put":null,"Delete":{"TableName":"t","Key":{}}}]})", "ok"},
        {&tx_write, R"({"TransactItems":[{"Update":{"TableName":"t","Key":{}}}]})",
         one + "Value null at 'transactItems.1.member.update.updateExpression' failed to satisfy "
               "constraint: Member must not be null"},
        {&tx_write, R"({"TransactItems":[{"ConditionCheck":{"TableName":"t","Key":{}}}]})",
         one + "Value null at 'transactItems.1.member.conditionCheck.conditionExpression' failed "
               "to satisfy constraint: Member must not be null"},
        {&tx_write, R"({"TransactItems":[{"Delete":{"TableName":"t","Key":{}}}]})", "ok"},
        {&tx_write, R"({"TransactItems":[{"Put":{}}]})",
         one + "Value null at 'transactItems.1.member.put.tableName' failed to satisfy "
               "constraint: Member must not be null"},
        {&tx_write, R"({"TransactItems":[)" + tx_put + R"(,{"Put":{"TableName":""}}]})",
         one + "Value '' at 'transactItems.2.member.put.tableName' failed to satisfy "
               "constraint: Member must have length greater than or equal to 1"},
        {&tx_write, R"({"TransactItems":[{"Put":{"TableName":"arn:aws:dynamodb:r:1:table/t!","Item":{}}}]})",
         "ok"},
        {&tx_write, R"({"TransactItems":[{"Put":{"TableName":"t","Item":{},"UpdateExpression":5}}]})",
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        {&tx_write, R"({"TransactItems":[{"Put":{"TableName":"t"}}]})",
         one + "Value null at 'transactItems.1.member.put.item' failed to satisfy constraint: "
               "Member must not be null"},
        {&tx_write,
         R"({"TransactItems":[{"Put":{"TableName":"t","Item":{},"ExpressionAttributeValues":{":v":{"S":"x"}}}}]})",
         invalid + "ExpressionAttributeValues can only be specified when using expressions: "
                   "ConditionExpression is null"},
        {&tx_write,
         R"({"TransactItems":[{"Put":{"TableName":"t","Item":{},"ReturnValuesOnConditionCheckFailure":"ALL"}}]})",
         one + "Value 'ALL' at 'returnValuesOnConditionCheckFailure' failed to satisfy "
               "constraint: Member must satisfy enum value set: [ALL_OLD, NONE]"},
        // TransactGetItems.
        {&tx_read, R"({"TransactItems":[)" + tx_get + "," + tx_get + "]}", "ok"},
        {&tx_read, R"({"TransactItems":[)" + tx_get + R"(,{"Put":{}}]})",
         one + "Value null at 'transactItems.2.member.get' failed to satisfy constraint: Member "
               "must not be null"},
        {&tx_read, R"({"TransactItems":[{"Get":{"TableName":"t"}}]})",
         one + "Value null at 'transactItems.1.member.get.key' failed to satisfy constraint: "
               "Member must not be null"},
    };
    test_texts::expect_decoder_outcomes(cases);
}

// More than a hundred actions are refused from their count alone, before the token or any
// element is read, and the message lists the first thousand.
TEST(DynamoBatchRequests, TooManyActions) {
    const auto message = [](const std::string& body, const auto& decode) {
        return dynamo_outcome(body, decode);
    };
    const auto write = [](const DynamoInput& in) { transact::transact_write(in); };
    const auto read = [](const DynamoInput& in) { transact::transact_get(in); };
    const std::string tail =
        "]' at 'transactItems' failed to satisfy constraint: Member must have length less than "
        "or equal to 100";
    const auto written = message(
        R"({"ClientRequestToken":"","TransactItems":[)" + repeated(tx_put, 101) + "]}", write);
    EXPECT_TRUE(written.ends_with("TransactWriteItem@10000065" + tail)) << written;
    const auto got = message(R"({"TransactItems":[)" + repeated("{}", 101) + "]}", read);
    EXPECT_TRUE(got.starts_with(one + "Value '[com.amazonaws.dynamodb.v20120810.TransactGetItem@10000001, "))
        << got;
    const auto huge = message(R"({"TransactItems":[)" + repeated("1", 200'000) + "]}", read);
    EXPECT_TRUE(huge.ends_with("TransactGetItem@100003e8, ..." + tail)) << huge.substr(0, 200);
}

TEST(DynamoBatchRequests, DecodedRecords) {
    const auto written = batch_write(DynamoInput::parse(
        R"({"RequestItems":{"arn:aws:dynamodb:eu-west-1:1:table/T":[{"DeleteRequest":{"Key":{"pk":{"S":"a"}}}}],
            "A":[{"PutRequest":{"Item":{"pk":{"S":"b"}}}}]},
            "ReturnConsumedCapacity":"INDEXES","ReturnItemCollectionMetrics":"SIZE"})"));
    ASSERT_EQ(written.tables.size(), 2U);
    EXPECT_EQ(written.tables[0].table.key, "A");
    EXPECT_EQ(written.tables[1].table.table.arn()->region.name(), "eu-west-1");
    EXPECT_EQ(written.tables[1].table.table.table(), "T");
    EXPECT_TRUE(std::holds_alternative<models::dynamodb::batches::DeleteRequest>(
        written.tables[1].writes[0]));
    EXPECT_EQ(written.capacity, ReturnCapacity::INDEXES);
    EXPECT_TRUE(written.collection_metrics);

    const auto read = batch_get(DynamoInput::parse(
        R"({"RequestItems":{"T":{"Keys":[{"pk":{"S":"a"}}],"ProjectionExpression":"#p",
            "ExpressionAttributeNames":{"#p":"pk"}},"U":{"Keys":[{"pk":{"S":"a"}}],
            "ConsistentRead":false,"AttributesToGet":["x"]}}})"));
    ASSERT_EQ(read.tables.size(), 2U);
    EXPECT_EQ(read.tables[0].projection, (conditions::ReadProjection{conditions::ProjectionText{"#p"}}));
    EXPECT_EQ(read.tables[0].attributes.names.at("#p"), "pk");
    EXPECT_FALSE(read.tables[0].consistent_read.has_value());
    EXPECT_EQ(read.tables[1].consistent_read, false);
    EXPECT_EQ(read.tables[1].projection,
              (conditions::ReadProjection{std::vector<std::string>{"x"}}));

    const auto transaction = transact::transact_write(DynamoInput::parse(
        R"({"ClientRequestToken":" Tok ","TransactItems":[{"Update":{"TableName":"t",
            "Key":{"pk":{"S":"a"}},"UpdateExpression":"SET v = :v","ConditionExpression":"#n > :v",
            "ExpressionAttributeNames":{"#n":"n"},"ExpressionAttributeValues":{":v":{"N":"1"}},
            "ReturnValuesOnConditionCheckFailure":"ALL_OLD"}}]})"));
    EXPECT_EQ(transaction.token, " Tok ");
    const auto& action = transaction.actions.at(0);
    EXPECT_EQ(std::get<transactions::UpdateAction>(action.operation).update, "SET v = :v");
    EXPECT_EQ(action.guard.condition, (conditions::WriteCondition{conditions::ConditionText{"#n > :v"}}));
    EXPECT_TRUE(action.guard.return_old);
    EXPECT_EQ(action.guard.attributes.values.size(), 1U);
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::batches
