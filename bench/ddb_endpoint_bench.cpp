// The DynamoDB endpoint's own cost beside its reference: a whole CreateTable answer (parse,
// dispatch, decode with every member rule, the error reply and its checksum) and the encoding
// of a full table description, each against nlohmann's parse and compact dump of the same JSON
// text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "routes/dynamodb/dynamodb_endpoint.hpp"
#include "routes/dynamodb/encode/table.hpp"
#include "routes/dynamodb/encode/table_description.hpp"
#include "routes/protocol/reply.hpp"

namespace {

namespace model = quoravin::models::dynamodb;
using quoravin::AwsRequest;
using quoravin::routes::dynamodb::DynamoDbEndpoint;
namespace encode = quoravin::routes::dynamodb::encode;

// Times two pairs of benchmarks, each setting the endpoint's code beside nlohmann's work on the
// same JSON. The first pair shares this request text, the second the table built by sample_table.
// What the loops reuse is prepared before timing starts, and DoNotOptimize keeps the compiler from
// dropping results that nothing reads.
const std::string create_table_body =
    R"({"TableName":"Music","KeySchema":[{"AttributeName":"Artist","KeyType":"HASH"},)"
    R"({"AttributeName":"SongTitle","KeyType":"RANGE"}],"AttributeDefinitions":[)"
    R"({"AttributeName":"Artist","AttributeType":"S"},{"AttributeName":"SongTitle","AttributeType":"S"},)"
    R"({"AttributeName":"Album","AttributeType":"S"}],"BillingMode":"PAY_PER_REQUEST",)"
    R"("GlobalSecondaryIndexes":[{"IndexName":"ByAlbum","KeySchema":[{"AttributeName":"Album",)"
    R"("KeyType":"HASH"}],"Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["Year","Genre"]}}],)"
    R"("Tags":[{"Key":"team","Value":"music"}],"SSESpecification":{"Enabled":true,"SSEType":"KMS"}})";

// The endpoint is built once, outside the loop. The request is built anew on each turn because
// respond consumes it, so copying the body and the header counts in the measured time.
void endpoint_create_table(benchmark::State& state) {
    const DynamoDbEndpoint endpoint(nullptr);
    for (auto _ : state) {
        AwsRequest request;
        request.request_id = "bench";
        // This header names the operation; the body alone does not say that it is a CreateTable.
        request.headers["x-amz-target"] = "DynamoDB_20120810.CreateTable";
        request.body = create_table_body;
        benchmark::DoNotOptimize(endpoint.respond(std::move(request)));
    }
}

// Parses without dumping, so the gap to endpoint_create_table is everything the endpoint does
// beyond reading the JSON.
void json_parse_create_table(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(create_table_body));
}

model::table::TableDescription sample_table() {
    model::table::TableDescription table;
    table.name = "Music";
    table.arn = "arn:aws:dynamodb:us-east-1:000000000000:table/Music";
    table.id = "6f2c5c1e-0c1b-4a55-9d8e-4c7b2f3a9e10";
    table.status = model::table::TableStatus::ACTIVE;
    // 2024-01-01T00:00:01.234 UTC, so the encoder meets a time with a fraction of a second.
    table.created = model::table::Instant(std::chrono::milliseconds(1704067201234));
    // The partition key comes first and the optional sort key second; the index below passes
    // std::nullopt because it has none.
    table.key_schema = {{"Artist", model::key::ScalarType::S},
                        model::key::KeyElement{"SongTitle", model::key::ScalarType::S}};
    table.attribute_definitions = {{"Artist", model::key::ScalarType::S},
                                   {"SongTitle", model::key::ScalarType::S},
                                   {"Album", model::key::ScalarType::S}};
    table.billing_mode = model::table::BillingMode::PAY_PER_REQUEST;
    model::index::IndexDescription index;
    index.name = "ByAlbum";
    // Built from table.arn, which must be set by now; it ends in "table/Music/index/ByAlbum".
    index.arn = table.arn + "/index/ByAlbum";
    index.key_schema = {{"Album", model::key::ScalarType::S}, std::nullopt};
    index.projection = {model::index::ProjectionType::INCLUDE, {"Year", "Genre"}};
    index.status = model::table::TableStatus::ACTIVE;
    // Copies the index, so its fields have to be filled in before this line.
    table.indexes = {index};
    table.kms_key_arn = "arn:aws:kms:us-east-1:000000000000:key/k";
    return table;
}

// Each turn covers both building the description and writing it as text; the table itself is made
// beforehand.
void encode_description(benchmark::State& state) {
    const auto table = sample_table();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            quoravin::routes::protocol::reply::json_text(encode::table::description(table)));
    }
}

// The text comes from the same encoder and table as encode_description, so both handle the same
// document. Parse and dump are both timed, the making of the text is not.
void json_round_trip_description(benchmark::State& state) {
    const auto text =
        quoravin::routes::protocol::reply::json_text(encode::table::description(sample_table()));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).dump());
}

}  // namespace

// Registered in pairs, so each measurement is reported next to its reference.
BENCHMARK(endpoint_create_table);
BENCHMARK(json_parse_create_table);
BENCHMARK(encode_description);
BENCHMARK(json_round_trip_description);
// Supplies main, which also reads the library's own --benchmark_ flags.
BENCHMARK_MAIN();
