#include "routes/dynamodb/batches.hpp"

#include <string>

#include <gtest/gtest.h>

#include "routes/dynamodb/dynamodb_endpoint.hpp"
#include "routes/dynamodb/endpoint_test_support.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::routes::dynamodb::batches {
namespace {

namespace ddb = test_support::ddb;
using models::dynamodb::key::ScalarType;
using models::dynamodb::table::BillingMode;

const Region east("us-east-1");
const Region west("eu-west-1");

// Small limits, so that every size rule can be met with small items: items of at most 1,200
// bytes, BatchGetItem replies of 1,000, BatchWriteItem requests of 1,200, transactions of 1,000
// and item collections of 1,500.
models::dynamodb::DynamoDbLimits small_limits() {
    models::dynamodb::DynamoDbLimits limits;
    limits.item_size = 1200;
    limits.batch_get_size = 1000;
    limits.batch_write_size = 1200;
    limits.transaction_size = 1000;
    limits.collection_size = 1500;
    return limits;
}

// The batch and transaction operations through the whole endpoint, on a real service with
// table Plain (pk), table Other (pk) and table Songs (Artist, SongTitle; a local index ByYear
// on Year), all in us-east-1.
class BatchRoutes : public ::testing::Test {
  protected:
    BatchRoutes() {
        runner = std::make_shared<test_support::ManualBackground>();
        time = std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::seconds(1'700'000'000)));
        service = std::make_shared<services::dynamodb::DynamoDb>(services::dynamodb::DynamoDbParts{
            "123456789012", {east, west}, std::make_shared<services::ids::SequentialIds>(), time,
            runner, small_limits()});
        create_plain("Plain", east);
        create_plain("Other", east);
        models::dynamodb::requests::NewTable songs;
        songs.name = "Songs";
        songs.billing_mode = BillingMode::PAY_PER_REQUEST;
        songs.key_schema = {ddb::hash("Artist"), ddb::range("SongTitle")};
        songs.attribute_definitions = {
            {"Artist", ScalarType::S}, {"SongTitle", ScalarType::S}, {"Year", ScalarType::N}};
        songs.local_indexes =
            std::vector{ddb::index_on("ByYear", {ddb::hash("Artist"), ddb::range("Year")})};
        service->tables().create_table(east, songs);
        runner->run_all();
        endpoint = std::make_unique<DynamoDbEndpoint>(service);
    }

    // "status body" of one call.
    std::string call(const std::string& operation, const std::string& body,
                     const Region& region = east) const {
        return endpoint_test::call(*endpoint, operation, body, region);
    }


    struct Step {
        std::string operation;
        std::string body;
        std::string expected;
    };

    void run(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            EXPECT_EQ(call(step.operation, step.body), step.expected)
                << step.operation << " " << step.body;
        }
    }

    // Plain (pk) in `region`.
    void create_plain(const char* name, const Region& region) {
        models::dynamodb::requests::NewTable plain;
        plain.name = name;
        plain.billing_mode = BillingMode::PAY_PER_REQUEST;
        plain.key_schema = {ddb::hash("pk")};
        plain.attribute_definitions = {{"pk", ScalarType::S}};
        service->tables().create_table(region, plain);
        runner->run_all();
    }

    std::shared_ptr<test_support::ManualBackground> runner;
    std::shared_ptr<services::clock::ManualClock> time;
    std::shared_ptr<services::dynamodb::DynamoDb> service;
    std::unique_ptr<DynamoDbEndpoint> endpoint;
};

std::string validation(const std::string& message) {
    return R"J(400 {"__type":"com.amazon.coral.validate#ValidationException","message":")J" +
           message + R"J("})J";
}
const std::string not_found =
    R"J(400 {"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException",)J"
    R"J("message":"Requested resource not found"})J";
const std::string duplicates = validation("Provided list of item keys contains duplicates");
const std::string one_item_twice =
    validation("Transaction request cannot include multiple operations on one item");
const std::string nothing_written = R"J(200 {"Count":0,"ScannedCount":0})J";

// A put request of Plain whose pk and value total `bytes` bytes ("pk" is 2 of them).
std::string sized_put(const std::string& pk, std::size_t bytes) {
    return R"J({"PutRequest":{"Item":{"pk":{"S":")J" + pk + R"J("},"v":{"S":")J" +
           std::string(bytes - 2 - pk.size() - 1, 'x') + R"J("}}}})J";
}

TEST_F(BatchRoutes, BatchGetReadsEveryTableAndReportsMissingKeys) {
    call("PutItem", R"J({"TableName":"Plain","Item":{"pk":{"S":"a"},"x":{"S":"1"},"y":{"S":"2"}}})J");
    call("PutItem", R"J({"TableName":"Other","Item":{"pk":{"S":"a"}}})J");
    run({
        // A missing key costs half a unit (one with ConsistentRead) and is neither found nor
        // unprocessed; the same key from two tables is fine; a table named by ARN is answered
        // under the ARN.
        {"BatchGetItem",
         R"J({"RequestItems":{"Plain":{"Keys":[{"pk":{"S":"a"}},{"pk":{"S":"gone"}}],)J"
         R"J("AttributesToGet":["y"]},"arn:aws:dynamodb:us-east-1:1:table/Other":{"Keys":)J"
         R"J([{"pk":{"S":"a"}}],"ConsistentRead":true}},"ReturnConsumedCapacity":"TOTAL"})J",
         R"J(200 {"ConsumedCapacity":[{"CapacityUnits":1.0,"TableName":"Plain"},)J"
         R"J({"CapacityUnits":1.0,"TableName":"Other"}],"Responses":{"Plain":[{"y":{"S":"2"}}],)J"
         R"J("arn:aws:dynamodb:us-east-1:1:table/Other":[{"pk":{"S":"a"}}]},"UnprocessedKeys":{}})J"},
        {"BatchGetItem", R"J({"RequestItems":{"Plain":{"Keys":[{"pk":{"S":"gone"}}]}}})J",
         R"J(200 {"Responses":{"Plain":[]},"UnprocessedKeys":{}})J"},
        {"BatchGetItem",
         R"J({"RequestItems":{"Plain":{"Keys":[{"pk":{"S":"a"}},{"pk":{"S":"a"}}]}}})J",
         duplicates},
        {"BatchGetItem", R"J({"RequestItems":{"Plain":{"Keys":[{"pk":{"N":"1"}}]}}})J",
         validation("The provided key element does not match the schema")},
        {"BatchGetItem",
         R"J({"RequestItems":{"Plain":{"Keys":[{"pk":{"S":"a"}}]},"Missing":{"Keys":[{"pk":{"S":"a"}}]}}})J",
         not_found},
        {"BatchGetItem",
         R"J({"RequestItems":{"arn:aws:dynamodb:eu-west-1:1:table/Plain":{"Keys":[{"pk":{"S":"a"}}]}}})J",
         not_found},
        {"BatchGetItem",
         R"J({"RequestItems":{"Plain":{"Keys":[{"pk":{"S":"a"}}],"ProjectionExpression":"#u"}}})J",
         validation("Invalid ProjectionExpression: An expression attribute name used in the "
                    "document path is not defined; attribute name: #u")},
    });
}

TEST_F(BatchRoutes, BatchGetHandsBackWhatPassesTheReplyLimit) {
    // Three items of 400 bytes against a limit of 1,000: the third does not fit, and every key
    // after it, in this table and the next, is handed back in the request's own form.
    run({{"BatchWriteItem",
          R"J({"RequestItems":{"Plain":[)J" + sized_put("k1", 400) + "," + sized_put("k2", 400) +
              "]}}",
          R"J(200 {"UnprocessedItems":{}})J"},
         {"BatchWriteItem", R"J({"RequestItems":{"Plain":[)J" + sized_put("k3", 400) + "]}}",
          R"J(200 {"UnprocessedItems":{}})J"}});
    run({{"BatchGetItem",
          R"J({"RequestItems":{"Plain":{"Keys":[{"pk":{"S":"k1"}},{"pk":{"S":"none"}},)J"
          R"J({"pk":{"S":"k2"}},{"pk":{"S":"k3"}},{"pk":{"S":"k4"}}],"ProjectionExpression":"pk",)J"
          R"J("ConsistentRead":false},"Songs":{"Keys":[{"Artist":{"S":"a"},"SongTitle":{"S":"b"}}],)J"
          R"J("ExpressionAttributeNames":{"#a":"Artist"},"ProjectionExpression":"#a"}},)J"
          R"J("ReturnConsumedCapacity":"TOTAL"})J",
          R"J(200 {"ConsumedCapacity":[{"CapacityUnits":1.5,"TableName":"Plain"}],)J"
          R"J("Responses":{"Plain":[{"pk":{"S":"k1"}},{"pk":{"S":"k2"}}],"Songs":[]},)J"
          R"J("UnprocessedKeys":{"Plain":{"ConsistentRead":false,"Keys":[{"pk":{"S":"k3"}},)J"
          R"J({"pk":{"S":"k4"}}],"ProjectionExpression":"pk"},"Songs":{"ExpressionAttributeNames":)J"
          R"J({"#a":"Artist"},"Keys":[{"Artist":{"S":"a"},"SongTitle":{"S":"b"}}],)J"
          R"J("ProjectionExpression":"#a"}}})J"}});
    // An item alone past the limit is still returned when it comes first.
    run({{"BatchWriteItem", R"J({"RequestItems":{"Other":[)J" + sized_put("huge", 1100) + "]}}",
          R"J(200 {"UnprocessedItems":{}})J"},
         {"BatchGetItem",
          R"J({"RequestItems":{"Other":{"Keys":[{"pk":{"S":"huge"}}],"ProjectionExpression":"pk"},)J"
          R"J("Plain":{"Keys":[{"pk":{"S":"k1"}}]}}})J",
          R"J(200 {"Responses":{"Other":[{"pk":{"S":"huge"}}],"Plain":[]},"UnprocessedKeys":)J"
          R"J({"Plain":{"Keys":[{"pk":{"S":"k1"}}]}}})J"}});
}

TEST_F(BatchRoutes, BatchWriteIsAllOrNothing) {
    const std::string plain_count = R"J({"TableName":"Plain","Select":"COUNT"})J";
    run({
        // A put and a delete of one key; a bad last put; another region's table: nothing is
        // written, in either table.
        {"BatchWriteItem",
         R"J({"RequestItems":{"Other":[{"PutRequest":{"Item":{"pk":{"S":"o"}}}}],)J"
         R"J("Plain":[{"PutRequest":{"Item":{"pk":{"S":"a"}}}},{"DeleteRequest":{"Key":{"pk":{"S":"a"}}}}]}})J",
         duplicates},
        {"BatchWriteItem",
         R"J({"RequestItems":{"Other":[{"PutRequest":{"Item":{"pk":{"S":"o"}}}}],)J"
         R"J("Plain":[{"PutRequest":{"Item":{"pk":{"S":"a"}}}},{"PutRequest":{"Item":{"v":{"S":"a"}}}}]}})J",
         validation("One or more parameter values were invalid: Missing the key pk in the item")},
        {"BatchWriteItem",
         R"J({"RequestItems":{"Other":[{"PutRequest":{"Item":{"pk":{"S":"o"}}}}],)J"
         R"J("arn:aws:dynamodb:eu-west-1:1:table/Plain":[{"PutRequest":{"Item":{"pk":{"S":"a"}}}}]}})J",
         not_found},
        // The request's names and values are measured before anything else: one byte past the
        // limit is refused even though its table does not exist.
        {"BatchWriteItem",
         R"J({"RequestItems":{"Missing":[)J" + sized_put("s1", 400) + "," + sized_put("s2", 400) +
             "," + sized_put("s3", 401) + "]}}",
         validation("The total size of the items in the BatchWriteItem request exceeded 16 MB")},
        {"Scan", R"J({"TableName":"Other","Select":"COUNT"})J", nothing_written},
        {"Scan", plain_count, nothing_written},
        // A table without writes refuses the whole request.
        {"BatchWriteItem",
         R"J({"RequestItems":{"Plain":[)J" + sized_put("s1", 400) + "],\"Other\":[]}}",
         validation("1 validation error detected: Value at 'requestItems' failed to satisfy "
                    "constraint: Map value must satisfy constraint: [Member must have length less "
                    "than or equal to 25, Member must have length greater than or equal to 1]")},
        // Exactly the size limit is accepted.
        {"BatchWriteItem",
         R"J({"RequestItems":{"Plain":[)J" + sized_put("s1", 400) + "," + sized_put("s2", 400) +
             "," + sized_put("s3", 400) + "]},\"ReturnConsumedCapacity\":\"INDEXES\"}",
         R"J(200 {"ConsumedCapacity":[{"CapacityUnits":3.0,"Table":{"CapacityUnits":3.0},)J"
         R"J("TableName":"Plain"}],"UnprocessedItems":{}})J"},
        {"Scan", plain_count, R"J(200 {"Count":3,"ScannedCount":3})J"},
    });
}

TEST_F(BatchRoutes, BatchWriteRefusesAnItemCollectionPastItsLimit) {
    // Three items of 325 bytes in one partition of a table with a local index: each fits on its
    // own, but together with their index entries they pass 1,500 bytes.
    std::string writes;
    for (int i = 0; i < 3; ++i) {
        if (i != 0) writes += ",";
        writes += R"J({"PutRequest":{"Item":{"Artist":{"S":"a"},"SongTitle":{"S":"t)J" +
                  std::to_string(i) + R"J("},"Year":{"N":"1"},"v":{"S":")J" +
                  std::string(300, 'x') + R"J("}}}})J";
    }
    run({{"BatchWriteItem", R"J({"RequestItems":{"Songs":[)J" + writes + "]}}",
          R"J(400 {"__type":"com.amazonaws.dynamodb.v20120810#ItemCollectionSizeLimitExceededException",)J"
          R"J("message":"Collection size exceeded."})J"},
         {"Scan", R"J({"TableName":"Songs","Select":"COUNT"})J", nothing_written}});
}

TEST_F(BatchRoutes, TransactionsSettleEveryActionBeforeWriting) {
    call("PutItem", R"J({"TableName":"Other","Item":{"pk":{"S":"b"},"v":{"N":"1"}}})J");
    const std::string cancelled_prefix =
        R"J(400 {"CancellationReasons":[)J";
    run({
        // The second table is missing: refused before any key is examined.
        {"TransactWriteItems",
         R"J({"TransactItems":[{"Put":{"TableName":"Plain","Item":{"x":{"S":"no key"}}}},)J"
         R"J({"Put":{"TableName":"Missing","Item":{"pk":{"S":"a"}}}}]})J",
         not_found},
        // A Put without its key is a plain error, not a cancellation.
        {"TransactWriteItems",
         R"J({"TransactItems":[{"Put":{"TableName":"Songs","Item":{"Artist":{"S":"a"}}}}]})J",
         validation("One or more parameter values were invalid: Missing the key SongTitle in "
                    "the item")},
        {"TransactWriteItems",
         R"J({"TransactItems":[{"Put":{"TableName":"Plain","Item":{"pk":{"S":"a"}}}},)J"
         R"J({"ConditionCheck":{"TableName":"Plain","Key":{"pk":{"S":"a"}},)J"
         R"J("ConditionExpression":"attribute_exists(pk)"}}]})J",
         one_item_twice},
        // The sum counts the items of Puts but only the keys of Updates.
        {"TransactWriteItems",
         R"J({"TransactItems":[{"Put":{"TableName":"Plain","Item":{"pk":{"S":"a"},"v":{"S":")J" +
             std::string(400, 'x') + R"J("}}}},{"Put":{"TableName":"Other","Item":{"pk":{"S":"a"},"v":{"S":")J" +
             std::string(400, 'x') + R"J("}}}},{"Put":{"TableName":"Songs","Item":{"Artist":{"S":"a"},)J"
             R"J("SongTitle":{"S":"b"},"v":{"S":")J" + std::string(200, 'x') + R"J("}}}}]})J",
         validation("The aggregate size of the items in the transaction exceeded 4 MB")},
        // Growing an item past its limit, and a false condition with ALL_OLD, cancel with one
        // reason per action.
        {"TransactWriteItems",
         R"J({"TransactItems":[{"Update":{"TableName":"Plain","Key":{"pk":{"S":"u"}},)J"
         R"J("UpdateExpression":"SET v = :big","ExpressionAttributeValues":{":big":{"S":")J" +
             std::string(1300, 'x') + R"J("}}}},{"Update":{"TableName":"Other","Key":{"pk":{"S":"b"}},)J"
             R"J("UpdateExpression":"SET v = :two","ConditionExpression":"v = :two",)J"
             R"J("ReturnValuesOnConditionCheckFailure":"ALL_OLD","ExpressionAttributeValues":)J"
             R"J({":two":{"N":"2"}}}},{"Delete":{"TableName":"Songs","Key":{"Artist":{"S":"a"},)J"
             R"J("SongTitle":{"S":"b"}}}}]})J",
         cancelled_prefix +
             R"J({"Code":"ValidationError","Message":"Item size to update has exceeded the maximum )J"
             R"J(allowed size"},{"Code":"ConditionalCheckFailed","Item":{"pk":{"S":"b"},"v":{"N":"1"}},)J"
             R"J("Message":"The conditional request failed"},{"Code":"None"}],"__type":)J"
             R"J("com.amazonaws.dynamodb.v20120810#TransactionCanceledException","message":)J"
             R"J("Transaction cancelled, please refer cancellation reasons for specific reasons )J"
             R"J([ValidationError, ConditionalCheckFailed, None]"})J"},
        {"Scan", R"J({"TableName":"Plain","Select":"COUNT"})J", nothing_written},
        // An update of a key attribute is a plain error.
        {"TransactWriteItems",
         R"J({"TransactItems":[{"Update":{"TableName":"Plain","Key":{"pk":{"S":"u"}},)J"
         R"J("UpdateExpression":"REMOVE pk"}}]})J",
         validation("One or more parameter values were invalid: Cannot update attribute pk. "
                    "This attribute is part of the key")},
        // Every action commits; ConditionCheck and the Update are counted at two units per KiB.
        {"TransactWriteItems",
         R"J({"TransactItems":[{"Update":{"TableName":"Other","Key":{"pk":{"S":"b"}},)J"
         R"J("UpdateExpression":"ADD v :one","ConditionExpression":"v = :one",)J"
         R"J("ExpressionAttributeValues":{":one":{"N":"1"}}}},{"ConditionCheck":{"TableName":"Plain",)J"
         R"J("Key":{"pk":{"S":"none"}},"ConditionExpression":"attribute_not_exists(pk)"}},)J"
         R"J({"Put":{"TableName":"Plain","Item":{"pk":{"S":"p"}}}}],"ReturnConsumedCapacity":"TOTAL"})J",
         R"J(200 {"ConsumedCapacity":[{"CapacityUnits":2.0,"TableName":"Other"},)J"
         R"J({"CapacityUnits":4.0,"TableName":"Plain"}]})J"},
        {"GetItem", R"J({"TableName":"Other","Key":{"pk":{"S":"b"}}})J",
         R"J(200 {"Item":{"pk":{"S":"b"},"v":{"N":"2"}}})J"},
        // Reads: a missing item is an empty entry costing two units; two gets of one item are
        // refused.
        {"TransactGetItems",
         R"J({"TransactItems":[{"Get":{"TableName":"Other","Key":{"pk":{"S":"b"}},)J"
         R"J("ProjectionExpression":"v"}},{"Get":{"TableName":"Plain","Key":{"pk":{"S":"gone"}}}}],)J"
         R"J("ReturnConsumedCapacity":"TOTAL"})J",
         R"J(200 {"ConsumedCapacity":[{"CapacityUnits":2.0,"TableName":"Other"},)J"
         R"J({"CapacityUnits":2.0,"TableName":"Plain"}],"Responses":[{"Item":{"v":{"N":"2"}}},{}]})J"},
        {"TransactGetItems",
         R"J({"TransactItems":[{"Get":{"TableName":"Other","Key":{"pk":{"S":"b"}}}},)J"
         R"J({"Get":{"TableName":"arn:aws:dynamodb:us-east-1:1:table/Other","Key":{"pk":{"S":"b"}}}}]})J",
         one_item_twice},
    });
}

TEST_F(BatchRoutes, ClientRequestTokensAnswerTheFirstRun) {
    const auto counter = [](const std::string& token, const std::string& extra = "") {
        return R"J({"ClientRequestToken":")J" + token +
               R"J(","TransactItems":[{"Update":{"TableName":"Plain","Key":{"pk":{"S":"n"}},)J"
               R"J("UpdateExpression":"ADD n :one","ConditionExpression":"attribute_not_exists(n) OR n < :two",)J"
               R"J("ExpressionAttributeValues":{":one":{"N":"1"},":two":{"N":"2"}}}}])J" +
               extra + "}";
    };
    const auto stored = [&] { return call("GetItem", R"J({"TableName":"Plain","Key":{"pk":{"S":"n"}}})J"); };
    const std::string mismatch =
        R"J(400 {"__type":"com.amazonaws.dynamodb.v20120810#IdempotentParameterMismatchException",)J"
        R"J("message":"Request parameters do not match the parameters of the previous request )J"
        R"J(with the same client token"})J";
    const std::string capacity =
        R"J(200 {"ConsumedCapacity":[{"CapacityUnits":2.0,"TableName":"Plain"}]})J";
    const std::string one = R"J(200 {"Item":{"n":{"N":"1"},"pk":{"S":"n"}}})J";
    const std::string two = R"J(200 {"Item":{"n":{"N":"2"},"pk":{"S":"n"}}})J";

    EXPECT_EQ(call("TransactWriteItems", counter("t1", R"J(,"ReturnConsumedCapacity":"TOTAL")J")), capacity);
    // The repeat answers the first reply, although its condition is false by now.
    EXPECT_EQ(call("TransactWriteItems", counter("t1", R"J(,"ReturnConsumedCapacity":"TOTAL")J")), capacity);
    EXPECT_EQ(stored(), one);
    EXPECT_EQ(call("TransactWriteItems", counter("t1")), mismatch);
    // Another region is another token: it runs there.
    create_plain("Plain", west);
    EXPECT_EQ(call("TransactWriteItems", counter("t1"), west), "200 {}");
    // A cancelled first run is not remembered.
    time->advance(std::chrono::seconds(599));
    EXPECT_EQ(call("TransactWriteItems", counter("t1")), mismatch);
    EXPECT_EQ(call("TransactWriteItems", counter("t2")), "200 {}");
    EXPECT_EQ(stored(), two);
    EXPECT_EQ(call("TransactWriteItems", counter("t3")).rfind("400 {\"CancellationReasons\"", 0), 0u);
    call("PutItem", R"J({"TableName":"Plain","Item":{"pk":{"S":"n"}}})J");
    EXPECT_EQ(call("TransactWriteItems", counter("t3")), "200 {}");
    // Ten minutes after the first run its token is free again.
    time->advance(std::chrono::seconds(1));
    EXPECT_EQ(call("TransactWriteItems", counter("t1")), "200 {}");
    EXPECT_EQ(stored(), two);
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::batches
