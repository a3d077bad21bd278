#include "routes/dynamodb/items.hpp"

#include <string>

#include <gtest/gtest.h>

#include "routes/dynamodb/dynamodb_endpoint.hpp"
#include "routes/dynamodb/endpoint_test_support.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::routes::dynamodb::items {
namespace {

namespace ddb = test_support::ddb;
using models::dynamodb::key::ScalarType;
using models::dynamodb::table::BillingMode;
using nlohmann::json;

const Region east("us-east-1");

// The item operations through the whole endpoint, on a real service with table Music
// (Artist, SongTitle; global index ByAlbum on Album, local index ByReleased on Released, both ALL) and
// table Plain (pk only, no index).
class ItemRoutes : public ::testing::Test {
  protected:
    ItemRoutes() {
        auto runner = std::make_shared<test_support::ManualBackground>();
        service = std::make_shared<services::dynamodb::DynamoDb>(services::dynamodb::DynamoDbParts{
            "123456789012", {east, Region("eu-west-1")},
            std::make_shared<services::ids::SequentialIds>(),
            std::make_shared<services::clock::ManualClock>(), runner, {}});
        models::dynamodb::requests::NewTable music;
        music.name = "Music";
        music.billing_mode = BillingMode::PAY_PER_REQUEST;
        music.key_schema = {ddb::hash("Artist"), ddb::range("SongTitle")};
        music.attribute_definitions = {{"Artist", ScalarType::S},
                                       {"SongTitle", ScalarType::S},
                                       {"Album", ScalarType::S},
                                       {"Released", ScalarType::N}};
        music.global_indexes = std::vector{ddb::index_on("ByAlbum", {ddb::hash("Album")})};
        music.local_indexes =
            std::vector{ddb::index_on("ByReleased", {ddb::hash("Artist"), ddb::range("Released")})};
        service->tables().create_table(east, music);
        models::dynamodb::requests::NewTable plain;
        plain.name = "Plain";
        plain.billing_mode = BillingMode::PAY_PER_REQUEST;
        plain.key_schema = {ddb::hash("pk")};
        plain.attribute_definitions = {{"pk", ScalarType::S}};
        service->tables().create_table(east, plain);
        runner->run_all();
        endpoint = std::make_unique<DynamoDbEndpoint>(service);
    }

    // "status body" of one call.
    std::string call(const std::string& operation, const std::string& body) const {
        return endpoint_test::call(*endpoint, operation, body, east);
    }


    std::shared_ptr<services::dynamodb::DynamoDb> service;
    std::unique_ptr<DynamoDbEndpoint> endpoint;
};

const std::string ok_empty = "200 {}";
std::string validation(const std::string& message) {
    return R"J(400 {"__type":"com.amazon.coral.validate#ValidationException","message":")J" +
           message + R"J("})J";
}
std::string not_found() {
    return R"J(400 {"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException",)J"
           R"J("message":"Requested resource not found"})J";
}
const std::string condition_failed =
    R"J(400 {"__type":"com.amazonaws.dynamodb.v20120810#ConditionalCheckFailedException",)J"
    R"J("message":"The conditional request failed"})J";

TEST_F(ItemRoutes, WritesAndReadsInOrder) {
    const std::string key = R"J("Key":{"Artist":{"S":"A"},"SongTitle":{"S":"S"}})J";
    struct Step {
        std::string operation;
        std::string body;
        std::string expected;
    };
    const Step steps[] = {
        // Refusals before the table is looked at.
        {"PutItem", R"J({"TableName":"Missing","Item":{},"ReturnValues":"ALL_NEW"})J",
         validation("Return values set to invalid value")},
        {"DeleteItem", R"J({"TableName":"Missing","Key":{},"ReturnValues":"UPDATED_OLD"})J",
         validation("Return values set to invalid value")},
        {"PutItem", R"J({"TableName":"Missing","Item":{},"ConditionExpression":"a ="})J",
         validation(R"J(Invalid ConditionExpression: Syntax error; token: \"<EOF>\", near: \"=\")J")},
        {"GetItem", R"J({"TableName":"Missing","Key":{}})J", not_found()},
        {"GetItem", R"J({"TableName":"arn:aws:dynamodb:eu-west-1:1:table/Music",)J" + key + "}",
         not_found()},
        {"GetItem", R"J({"TableName":"Music","Key":{"Artist":{"S":"A"},"SongTitle":{"S":"S"},)J"
                    R"J("x":{"S":"y"}}})J",
         validation("The provided key element does not match the schema")},
        // A missing item: no Item, half a unit (one consistent).
        {"GetItem", R"J({"TableName":"Music","ReturnConsumedCapacity":"TOTAL",)J" + key + "}",
         R"J(200 {"ConsumedCapacity":{"CapacityUnits":0.5,"TableName":"Music"}})J"},
        {"GetItem", R"J({"TableName":"Music","ConsistentRead":true,"ReturnConsumedCapacity":"TOTAL",)J" + key + "}",
         R"J(200 {"ConsumedCapacity":{"CapacityUnits":1.0,"TableName":"Music"}})J"},
        // An item missing its sort key is refused before the condition.
        {"PutItem", R"J({"TableName":"Music","Item":{"Artist":{"S":"A"}},)J"
                    R"J("ConditionExpression":"attribute_exists(nothing)"})J",
         validation("One or more parameter values were invalid: Missing the key SongTitle in the "
                    "item")},
        // ALL_OLD on a new key returns nothing; the write reports the table and both indexes.
        {"PutItem", R"J({"TableName":"arn:aws:dynamodb:us-east-1:1:table/Music","ReturnValues":"ALL_OLD",)J"
                    R"J("ReturnConsumedCapacity":"INDEXES","ReturnItemCollectionMetrics":"SIZE",)J"
                    R"J("Item":{"Artist":{"S":"A"},"SongTitle":{"S":"S"},"Album":{"S":"X"},)J"
                    R"J("Released":{"N":"1999"}}})J",
         R"J(200 {"ConsumedCapacity":{"CapacityUnits":3.0,"GlobalSecondaryIndexes":{"ByAlbum":)J"
         R"J({"CapacityUnits":1.0}},"LocalSecondaryIndexes":{"ByReleased":{"CapacityUnits":1.0}},)J"
         R"J("Table":{"CapacityUnits":1.0},"TableName":"Music"},"ItemCollectionMetrics":)J"
         R"J({"ItemCollectionKey":{"Artist":{"S":"A"}},"SizeEstimateRangeGB":[0.0,1.0]}})J"},
        // A false condition wins over an index key of the wrong type: admission runs later.
        {"PutItem", R"J({"TableName":"Music","Item":{"Artist":{"S":"A"},"SongTitle":{"S":"S"},)J"
                    R"J("Album":{"N":"1"}},"ConditionExpression":"attribute_not_exists(Artist)",)J"
                    R"J("ReturnValuesOnConditionCheckFailure":"ALL_OLD"})J",
         R"J(400 {"Item":{"Album":{"S":"X"},"Artist":{"S":"A"},"Released":{"N":"1999"},)J"
         R"J("SongTitle":{"S":"S"}},"__type":"com.amazonaws.dynamodb.v20120810#ConditionalCheckFailedException",)J"
         R"J("message":"The conditional request failed"})J"},
        {"PutItem", R"J({"TableName":"Music","Item":{"Artist":{"S":"A"},"SongTitle":{"S":"S"},)J"
                    R"J("Album":{"N":"1"}}})J",
         validation("One or more parameter values were invalid: Type mismatch for Index Key "
                    "Album Expected: S Actual: N IndexName: ByAlbum")},
        // Without ALL_OLD, or on a missing item, the failure carries no item.
        {"DeleteItem", R"J({"TableName":"Music",)J" + key +
                           R"J(,"ConditionExpression":"attribute_not_exists(Artist)"})J",
         condition_failed},
        {"UpdateItem", R"J({"TableName":"Music","Key":{"Artist":{"S":"A"},"SongTitle":{"S":"T"}},)J"
                       R"J("ConditionExpression":"attribute_exists(Artist)",)J"
                       R"J("ReturnValuesOnConditionCheckFailure":"ALL_OLD"})J",
         condition_failed},
        // A projection that names nothing of the item gives an empty Item.
        {"GetItem", R"J({"TableName":"Music","ProjectionExpression":"Absent",)J" + key + "}",
         R"J(200 {"Item":{}})J"},
        {"GetItem", R"J({"TableName":"Music","AttributesToGet":["Released","Album"],)J" + key + "}",
         R"J(200 {"Item":{"Album":{"S":"X"},"Released":{"N":"1999"}}})J"},
        // Key attributes are refused before the condition, even for a missing item.
        {"UpdateItem", R"J({"TableName":"Music","Key":{"Artist":{"S":"A"},"SongTitle":{"S":"new"}},)J"
                       R"J("UpdateExpression":"SET #s = :v","ExpressionAttributeNames":{"#s":"SongTitle"},)J"
                       R"J("ExpressionAttributeValues":{":v":{"S":"x"}},)J"
                       R"J("ConditionExpression":"attribute_exists(nothing)"})J",
         validation("One or more parameter values were invalid: Cannot update attribute "
                    "SongTitle. This attribute is part of the key")},
        {"UpdateItem", R"J({"TableName":"Music",)J" + key +
                           R"J(,"UpdateExpression":"SET Released = :v","ExpressionAttributeValues":)J"
                           R"J({":v":{"N":"1"},":x":{"N":"2"}}})J",
         validation("Value provided in ExpressionAttributeValues unused in expressions: keys: {:x}")},
        {"UpdateItem", R"J({"TableName":"Music",)J" + key +
                           R"J(,"UpdateExpression":"ADD Released :v","ExpressionAttributeValues":)J"
                           R"J({":v":{"N":"0.5"}},"ReturnValues":"UPDATED_NEW"})J",
         R"J(200 {"Attributes":{"Released":{"N":"1999.5"}}})J"},
        {"UpdateItem", R"J({"TableName":"Music",)J" + key +
                           R"J(,"UpdateExpression":"REMOVE Album","ReturnValues":"UPDATED_OLD"})J",
         R"J(200 {"Attributes":{"Album":{"S":"X"}}})J"},
        {"DeleteItem", R"J({"TableName":"Music",)J" + key + R"J(,"ReturnValues":"ALL_OLD"})J",
         R"J(200 {"Attributes":{"Artist":{"S":"A"},"Released":{"N":"1999.5"},"SongTitle":{"S":"S"}}})J"},
        {"GetItem", R"J({"TableName":"Music",)J" + key + "}", ok_empty},
        // An empty update creates the item of its key; on it again it still costs a unit.
        {"UpdateItem", R"J({"TableName":"Plain","Key":{"pk":{"S":"k"}},"ReturnValues":"ALL_NEW",)J"
                       R"J("ReturnConsumedCapacity":"TOTAL"})J",
         R"J(200 {"Attributes":{"pk":{"S":"k"}},"ConsumedCapacity":{"CapacityUnits":1.0,)J"
         R"J("TableName":"Plain"}})J"},
        {"UpdateItem", R"J({"TableName":"Plain","Key":{"pk":{"S":"k"}},"ReturnItemCollectionMetrics":"SIZE",)J"
                       R"J("ReturnConsumedCapacity":"INDEXES"})J",
         R"J(200 {"ConsumedCapacity":{"CapacityUnits":1.0,"Table":{"CapacityUnits":1.0},)J"
         R"J("TableName":"Plain"}})J"},
        // Deleting a missing key succeeds and costs a unit.
        {"DeleteItem", R"J({"TableName":"Plain","Key":{"pk":{"S":"none"}},"ReturnConsumedCapacity":"TOTAL"})J",
         R"J(200 {"ConsumedCapacity":{"CapacityUnits":1.0,"TableName":"Plain"}})J"},
        // Names that differ only in case are not this link's.
        {"getItem", R"J({})J",
         R"J(400 {"__type":"com.amazon.coral.service#UnknownOperationException","message":""})J"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(call(step.operation, step.body), step.expected) << step.operation << " " << step.body;
    }
}

TEST_F(ItemRoutes, CapacityFollowsTheLargerItem) {
    const auto padded = [](std::size_t total) {
        // "pk" + "k" and "pad" take 6 bytes.
        return R"J({"TableName":"Plain","ReturnConsumedCapacity":"TOTAL","Item":{"pk":{"S":"k"},)J"
               R"J("pad":{"S":")J" + std::string(total - 6, 'x') + R"J("}}})J";
    };
    EXPECT_EQ(call("PutItem", padded(3000)),
              R"J(200 {"ConsumedCapacity":{"CapacityUnits":3.0,"TableName":"Plain"}})J");
    EXPECT_EQ(call("PutItem", padded(1025)),
              R"J(200 {"ConsumedCapacity":{"CapacityUnits":3.0,"TableName":"Plain"}})J");
    EXPECT_EQ(call("PutItem", padded(1024)),
              R"J(200 {"ConsumedCapacity":{"CapacityUnits":2.0,"TableName":"Plain"}})J");
    EXPECT_EQ(call("PutItem", padded(4097)),
              R"J(200 {"ConsumedCapacity":{"CapacityUnits":5.0,"TableName":"Plain"}})J");
    const std::string get = R"J({"TableName":"Plain","Key":{"pk":{"S":"k"}},"ReturnConsumedCapacity":"TOTAL")J";
    EXPECT_EQ(json::parse(call("GetItem", get + "}").substr(4))["ConsumedCapacity"].dump(),
              R"J({"CapacityUnits":1.0,"TableName":"Plain"})J");
    EXPECT_EQ(json::parse(call("GetItem", get + R"J(,"ConsistentRead":true})J").substr(4))
                  ["ConsumedCapacity"]
                      .dump(),
              R"J({"CapacityUnits":2.0,"TableName":"Plain"})J");
}

TEST_F(ItemRoutes, SizeLimits) {
    // "pk" + "k" and "d" take 4 bytes; the limit is 409,600.
    const auto item = [](std::size_t total) {
        return R"J({"TableName":"Plain","Item":{"pk":{"S":"k"},"d":{"S":")J" +
               std::string(total - 4, 'x') + R"J("}}})J";
    };
    EXPECT_EQ(call("PutItem", item(409'601)),
              validation("Item size has exceeded the maximum allowed size"));
    EXPECT_EQ(call("PutItem", item(409'600)), ok_empty);
    EXPECT_EQ(call("UpdateItem", R"J({"TableName":"Plain","Key":{"pk":{"S":"k"}},)J"
                                 R"J("UpdateExpression":"SET e = :v","ExpressionAttributeValues":)J"
                                 R"J({":v":{"S":"x"}}})J"),
              validation("Item size to update has exceeded the maximum allowed size"));
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::items
