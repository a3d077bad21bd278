// Drives the DynamoDB endpoint with a fuzzed target and body: the first byte picks an operation
// of either API, or past their count one of the ten item, batch and transaction operations, or
// from 252 on takes the following line as the whole target; the rest is the body. Operations run
// against a real service whose deferred work runs at once, so tables are created, found, listed
// and deleted across inputs; the service starts afresh every 256 inputs to bound its memory,
// with table "Tab" ready (pk, sk; a local index "Local" on n and a global index "Global" on g)
// and a few items in it, and table "Two" (pk; a vector index "Vec" on v searched by h and f)
// with two vectors, so the item operations, Query and Scan (start keys included) read and write
// a table with both kinds of index, SearchVectors and UpdateTable find indexes to work on, and
// batches and transactions span two tables; backups of "Tab" are taken, listed, restored and
// deleted, recovery switched on and off, and global tables made of tables of one name in
// us-east-1 and eu-west-1, through the same names. Every reply must be a JSON object
// whose `x-amz-crc32` matches its bytes; the policy text of PutResourcePolicy is also read on
// its own, and every input ends with an expiry sweep; nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "routes/dynamodb/dynamodb_endpoint.hpp"
#include "routes/dynamodb/operations.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/expiry/expiry.hpp"
#include "services/dynamodb/table_settings/settings.hpp"

namespace {

using quoravin::AwsRequest;
using quoravin::routes::dynamodb::DynamoDbEndpoint;
namespace operations = quoravin::routes::dynamodb::operations;

namespace dynamodb = quoravin::services::dynamodb;
namespace services = quoravin::services;

// Runs deferred work on the caller's thread, at once.
class InlineBackground final : public services::background::Background {
  public:
    void submit(services::background::Work work) override { work(); }
};

constexpr std::string_view indexed_table = R"({"TableName":"Tab","BillingMode":"PAY_PER_REQUEST",
"AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},
{"AttributeName":"sk","AttributeType":"S"},{"AttributeName":"n","AttributeType":"N"},
{"AttributeName":"g","AttributeType":"S"}],
"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
"LocalSecondaryIndexes":[{"IndexName":"Local","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},
{"AttributeName":"n","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}],
"GlobalSecondaryIndexes":[{"IndexName":"Global","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],
"Projection":{"ProjectionType":"KEYS_ONLY"}}]})";

constexpr std::string_view second_table = R"({"TableName":"Two","BillingMode":"PAY_PER_REQUEST",
"AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],
"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],
"VectorIndexes":[{"IndexName":"Vec","VectorAttribute":{"AttributeName":"v"},"Dimensions":2,
"DistanceFunction":"COSINE","Projection":{"ProjectionType":"KEYS_ONLY"},
"SearchSchema":[{"AttributeName":"h","SearchSchemaElementType":"HASH"},
{"AttributeName":"f","SearchSchemaElementType":"INLINE_FILTER"}]}]})";

constexpr std::string_view item_operations[] = {
    "GetItem",      "PutItem",        "UpdateItem",       "DeleteItem",        "Query",
    "Scan",         "BatchGetItem",   "BatchWriteItem",   "TransactGetItems", "TransactWriteItems"};

constexpr std::string_view seeded_items[] = {
    R"({"TableName":"Tab","Item":{"pk":{"S":"a"},"sk":{"S":"1"},"n":{"N":"1"},"g":{"S":"x"}}})",
    R"({"TableName":"Tab","Item":{"pk":{"S":"a"},"sk":{"S":"2"},"n":{"N":"2"}}})",
    R"({"TableName":"Tab","Item":{"pk":{"S":"b"},"sk":{"S":"1"},"g":{"S":"x"}}})",
    R"({"TableName":"Two","Item":{"pk":{"S":"a"},"h":{"S":"x"},"v":{"L":[{"N":"1"},{"N":"0"}]}}})",
    R"({"TableName":"Two","Item":{"pk":{"S":"b"},"h":{"S":"x"},"f":{"N":"2"},"v":{"L":[{"N":"0"},{"N":"-1e-3"}]}}})"};

// The service behind the endpoint, swept for expired items after every input.
std::shared_ptr<dynamodb::DynamoDb> service;

const DynamoDbEndpoint& endpoint() {
    static std::size_t calls = 0;
    static std::unique_ptr<DynamoDbEndpoint> shared;
    if (calls++ % 256 == 0) {
        service = std::make_shared<dynamodb::DynamoDb>(dynamodb::DynamoDbParts{
            "123456789012",
            {quoravin::Region("us-east-1"), quoravin::Region("eu-west-1")},
            std::make_shared<services::ids::SequentialIds>(),
            std::make_shared<services::clock::ManualClock>(),
            std::make_shared<InlineBackground>(),
            {}});
        shared = std::make_unique<DynamoDbEndpoint>(service);
        AwsRequest create;
        create.method = "POST";
        create.path = "/";
        create.request_id = "fuzz";
        create.region = quoravin::Region("us-east-1");
        create.headers["x-amz-target"] = "DynamoDB_20120810.CreateTable";
        create.body = std::string(indexed_table);
        AwsRequest put = create;
        AwsRequest create_second = create;
        create_second.body = std::string(second_table);
        if (shared->respond(std::move(create)).status != 200) __builtin_trap();
        if (shared->respond(std::move(create_second)).status != 200) __builtin_trap();
        put.headers["x-amz-target"] = "DynamoDB_20120810.PutItem";
        for (const auto item : seeded_items) {
            put.body = std::string(item);
            if (shared->respond(AwsRequest(put)).status != 200) __builtin_trap();
        }
    }
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string target;
    const std::size_t pick = data[0];
    const std::size_t count = operations::names.size();
    if (pick < 2 * count) {
        const bool streams = pick >= count;
        target = std::string(streams ? "DynamoDBStreams_20120810." : "DynamoDB_20120810.") +
                 std::string(operations::names[pick % count]);
    } else if (pick < 252) {
        target = "DynamoDB_20120810." + std::string(item_operations[pick % std::size(item_operations)]);
    } else {
        const auto end = rest.find('\n');
        target = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    AwsRequest request;
    request.method = "POST";
    request.path = "/";
    request.request_id = "fuzz";
    request.region = quoravin::Region(pick % 5 == 0 ? "eu-west-1" : "us-east-1");
    request.headers["x-amz-target"] = target;
    if (pick % 3 != 0) request.headers["host"] = "127.0.0.1:4566";
    request.body = std::string(rest);

    const auto& answering = endpoint();
    // A policy text is also read as CreateTable reads one.
    if (target.ends_with(".PutResourcePolicy")) {
        try {
            service->settings().new_policy(rest);
        } catch (const quoravin::AwsError&) {
        }
    }
    const auto reply = answering.respond(std::move(request));
    service->expiry()->sweep(quoravin::Region("us-east-1"));
    const auto body = reply.body.view();
    const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                             static_cast<uInt>(body.size()));
    if (reply.header("x-amz-crc32") != std::to_string(crc)) __builtin_trap();
    if (!nlohmann::json::parse(body, nullptr, false).is_object()) __builtin_trap();
    if (reply.status != 200 && !reply.header("x-amzn-errortype")) __builtin_trap();
    return 0;
}
