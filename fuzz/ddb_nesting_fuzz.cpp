// Builds deeply nested DynamoDB values from the input and pushes them through every DynamoDB path
// that reads, composes, stores or writes values. The input starts with a shape: a leaf, then
// groups of M or L levels (a group of up to 65,535 levels at once, a sibling at its top), ended
// by a 0xff byte; the shape is written as DynamoDB JSON and as a PartiQL literal, with the depth
// it has. The rest are actions against a real service behind the endpoint (a new one for each
// input; one table "Deep" with a stream of both images): PutItem of the shape, UpdateItem and
// TransactWriteItems that copy the stored attribute into its own depths or set the shape (as
// given, as a default, appended) at a path into it, PartiQL UPDATE and INSERT of the literal,
// condition, filter and projection expressions made deep (NOT chains, parentheses, long paths),
// and a read of the stream's records. The checks: PutItem takes the shape exactly when it has at
// most 32 levels (past 60 the body itself is too deep), the DynamoDB JSON decoder and the import
// reader agree with that depth, a decoded value survives the size counter, copies, comparison,
// the JSON, Ion and Kinesis writers and the expression renderer, and after every input the stored
// item reads back as an item PutItem would take. A stack overflow, any other crash, a 5xx reply
// or a broken check is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/size.hpp"
#include "models/dynamodb/value.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/value.hpp"
#include "routes/dynamodb/dynamodb_endpoint.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/exports/ion.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/imports/json_lines.hpp"
#include "services/dynamodb/kinesis_delivery/record_text.hpp"

namespace {

using quoravin::AwsError;
using quoravin::AwsRequest;
using quoravin::routes::dynamodb::DynamoDbEndpoint;
using quoravin::routes::dynamodb::decode::DynamoInput;
namespace decode = quoravin::routes::dynamodb::decode::value;
namespace dynamodb = quoravin::services::dynamodb;
namespace services = quoravin::services;
namespace value = quoravin::models::dynamodb::value;

constexpr std::string_view nesting_refusal = "Nesting Levels have exceeded supported limits";
// Deepest shape built: far past every bound (32 levels of values, 128 of a body, 64 of PartiQL)
// while its texts stay small.
constexpr std::size_t max_levels = 5'000;
// Longest path written into the shape: its expression stays near the 4 KB limit.
constexpr std::size_t max_steps = 1'000;

class InlineBackground final : public services::background::Background {
  public:
    void submit(services::background::Work work) override { work(); }
};

struct Shape {
    std::string json = R"({"S":"x"})";
    std::string partiql = "'x'";
    std::size_t levels = 0;  // of L and M
    // The kind of each level from the outermost, 'M' (member "a") or 'L' (element 0).
    std::string kinds;
};

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Reads the shape at the front of `input` and drops its bytes.
Shape shape_of(std::string_view& input) {
    Shape shape;
    if (input.empty()) return shape;
    struct Leaf {
        std::string_view json, partiql, kinds;
    };
    static constexpr Leaf leaves[] = {
        {R"({"S":"x"})", "'x'", ""}, {R"({"N":"1"})", "1", ""},  {R"({"NULL":true})", "null", ""},
        {R"({"M":{}})", "{}", "M"},  {R"({"L":[]})", "[]", "L"}, {R"({"SS":["a"]})", "<<'a'>>", ""},
    };
    const Leaf& leaf = leaves[static_cast<unsigned char>(input.front()) % std::size(leaves)];
    shape.json = leaf.json;
    shape.partiql = leaf.partiql;
    shape.kinds = leaf.kinds;
    shape.levels = leaf.kinds.size();
    input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.front()) != 0xff) {
        const auto op = static_cast<unsigned char>(input.front());
        input.remove_prefix(1);
        std::size_t count = 1 + (op >> 3) % 8;
        if ((op & 4) != 0 && input.size() >= 2) {
            count = static_cast<std::size_t>(static_cast<unsigned char>(input[0])) |
                    static_cast<std::size_t>(static_cast<unsigned char>(input[1])) << 8;
            input.remove_prefix(2);
        }
        count = std::min(count, max_levels - shape.levels);
        if (count == 0) continue;
        const bool map = (op & 1) == 0;
        const bool sibling = (op & 2) != 0;
        shape.json =
            repeated(map ? R"({"M":{"a":)" : R"({"L":[)", count) + shape.json +
            repeated(map ? "}}" : "]}", count - 1) +
            (sibling ? (map ? R"(,"b":{"N":"2"}}})" : R"(,{"S":"y"}]})") : (map ? "}}" : "]}"));
        shape.partiql = repeated(map ? "{'a': " : "[", count) + shape.partiql +
                        repeated(map ? "}" : "]", count - 1) +
                        (sibling ? (map ? ", 'b': 2}" : ", 'y']") : (map ? "}" : "]"));
        shape.levels += count;
        shape.kinds = std::string(count, map ? 'M' : 'L') + shape.kinds;
    }
    if (!input.empty()) input.remove_prefix(1);
    return shape;
}

// "a" and then `depth` steps into the shape, then a new member or element there.
std::string path_into(const Shape& shape, std::size_t depth) {
    depth = std::min({depth, shape.kinds.size(), max_steps});
    if (depth == 0) return "m.z";
    std::string out = "a";
    for (std::size_t i = 0; i + 1 < depth; ++i) out += shape.kinds[i] == 'M' ? ".a" : "[0]";
    out += shape.kinds[depth - 1] == 'M' ? ".z" : "[9]";
    return out;
}

std::shared_ptr<dynamodb::DynamoDb> service;
std::unique_ptr<DynamoDbEndpoint> endpoint;
std::string shard_iterator;
// Levels of maps, each holding the next under "a", that the stored attribute "a" is known to
// start with: what a copy of "a" into its own innermost map may reach for.
std::size_t chain = 0;

nlohmann::json call(std::string_view target, std::string body, int* status = nullptr) {
    AwsRequest request;
    request.method = "POST";
    request.path = "/";
    request.request_id = "fuzz";
    request.region = quoravin::Region("us-east-1");
    request.headers["x-amz-target"] = std::string(target);
    request.body = std::move(body);
    const auto reply = endpoint->respond(std::move(request));
    if (reply.status >= 500) __builtin_trap();
    if (status != nullptr) *status = reply.status;
    auto parsed = nlohmann::json::parse(reply.body.view(), nullptr, false);
    if (!parsed.is_object()) __builtin_trap();
    return parsed;
}

void start_service() {
    service = std::make_shared<dynamodb::DynamoDb>(
        dynamodb::DynamoDbParts{"123456789012",
                                {quoravin::Region("us-east-1")},
                                std::make_shared<services::ids::SequentialIds>(),
                                std::make_shared<services::clock::ManualClock>(),
                                std::make_shared<InlineBackground>(),
                                {}});
    endpoint = std::make_unique<DynamoDbEndpoint>(service);
    int status = 0;
    call("DynamoDB_20120810.CreateTable",
         R"({"TableName":"Deep","BillingMode":"PAY_PER_REQUEST",
"AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],
"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],
"StreamSpecification":{"StreamEnabled":true,"StreamViewType":"NEW_AND_OLD_IMAGES"}})",
         &status);
    if (status != 200) __builtin_trap();
    const auto table = call("DynamoDB_20120810.DescribeTable", R"({"TableName":"Deep"})");
    const std::string arn = table["Table"]["LatestStreamArn"].get<std::string>();
    const auto stream =
        call("DynamoDBStreams_20120810.DescribeStream", nlohmann::json{{"StreamArn", arn}}.dump());
    const auto iterator =
        call("DynamoDBStreams_20120810.GetShardIterator",
             nlohmann::json{{"StreamArn", arn},
                            {"ShardId", stream["StreamDescription"]["Shards"][0]["ShardId"]},
                            {"ShardIteratorType", "TRIM_HORIZON"}}
                 .dump());
    shard_iterator = iterator["ShardIterator"].get<std::string>();
    chain = 0;
}

constexpr std::string_view key = R"({"pk":{"S":"k"}})";

std::string update_body(const std::string& expression, const std::string& values = "") {
    std::string body = R"({"TableName":"Deep","Key":)" + std::string(key) +
                       R"(,"UpdateExpression":)" + nlohmann::json(expression).dump();
    if (!values.empty()) body += R"(,"ExpressionAttributeValues":)" + values;
    return body + "}";
}

// A condition that nests as deep as `count` allows, of the kind `kind` picks.
std::string deep_condition(unsigned kind, std::size_t count, const Shape& shape) {
    switch (kind % 4) {
        case 0:
            return repeated("NOT ", count % 1100) + "attribute_exists(a)";
        case 1:
            return repeated("(", count % 2100) + "a = a" + repeated(")", count % 2100);
        case 2:
            return "attribute_exists(" + path_into(shape, count) + ")";
        default:
            return repeated("NOT (", count % 900) + "size(a) > :n" + repeated(")", count % 900);
    }
}

void act(unsigned action, unsigned parameter, const Shape& shape) {
    const std::string path = path_into(shape, parameter * 11);
    const std::string given = R"({":v":)" + shape.json + "}";
    switch (action % 8) {
        case 0: {
            int status = 0;
            call("DynamoDB_20120810.PutItem",
                 R"({"TableName":"Deep","Item":{"pk":{"S":"k"},"m":{"M":{}},"a":)" + shape.json +
                     "}}",
                 &status);
            // A shape within the limit is stored; one past it never is.
            if ((status == 200) != (shape.levels <= value::max_nesting)) __builtin_trap();
            if (status == 200)
                chain = std::min(shape.kinds.find_first_not_of('M'), shape.kinds.size());
            break;
        }
        case 1: {
            if (parameter % 2 == 0) {
                call("DynamoDB_20120810.UpdateItem", update_body("SET " + path + " = a"));
                break;
            }
            // A copy of "a" set as the "a" of its own map at the end of the chain (or as far as
            // a path may reach), so that each stored copy would make the chain longer.
            const std::size_t steps = std::min(chain, max_steps);
            int status = 0;
            call("DynamoDB_20120810.UpdateItem",
                 update_body("SET a" + repeated(".a", steps) + " = a"), &status);
            if (status == 200) chain += steps;
            break;
        }
        case 2: {
            const std::string lists = R"({":v":{"L":[)" + shape.json + "]}}";
            switch (parameter % 3) {
                case 0:
                    call("DynamoDB_20120810.UpdateItem",
                         update_body("SET " + path + " = :v", given));
                    break;
                case 1:
                    call("DynamoDB_20120810.UpdateItem",
                         update_body("SET " + path + " = if_not_exists(nothing, :v)", given));
                    break;
                default:
                    call("DynamoDB_20120810.UpdateItem",
                         update_body("SET " + path + " = list_append(:v, :v)", lists));
                    break;
            }
            break;
        }
        case 3: {
            const std::string statement =
                parameter % 2 == 0
                    ? "UPDATE Deep SET " + path + " = " + shape.partiql + " WHERE pk = 'k'"
                    : "INSERT INTO Deep VALUE {'pk': 'i" + std::to_string(parameter) +
                          "', 'a': " + shape.partiql + "}";
            call("DynamoDB_20120810.ExecuteStatement",
                 nlohmann::json{{"Statement", statement}}.dump());
            break;
        }
        case 4:
            call("DynamoDB_20120810.TransactWriteItems",
                 R"({"TransactItems":[{"Update":)" +
                     update_body(
                         parameter % 2 == 0 ? "SET " + path + " = a" : "SET " + path + " = :v",
                         parameter % 2 == 0 ? "" : given) +
                     "}]}");
            break;
        case 5: {
            const std::string condition = deep_condition(parameter, parameter * 7 + 1, shape);
            const std::string values = R"({":n":{"N":"0"},":one":{"N":"1"}})";
            call("DynamoDB_20120810.UpdateItem",
                 R"({"TableName":"Deep","Key":)" + std::string(key) +
                     R"(,"UpdateExpression":"SET c = :one","ConditionExpression":)" +
                     nlohmann::json(condition).dump() + R"(,"ExpressionAttributeValues":)" +
                     values + "}");
            call("DynamoDB_20120810.Scan", R"({"TableName":"Deep","FilterExpression":)" +
                                               nlohmann::json(condition).dump() +
                                               R"(,"ExpressionAttributeValues":{":n":{"N":"0"}}})");
            break;
        }
        case 6:
            call("DynamoDB_20120810.GetItem",
                 R"({"TableName":"Deep","Key":)" + std::string(key) +
                     R"(,"ProjectionExpression":)" +
                     nlohmann::json(path_into(shape, parameter * 13)).dump() + "}");
            break;
        default: {
            const auto page = call("DynamoDBStreams_20120810.GetRecords",
                                   nlohmann::json{{"ShardIterator", shard_iterator}}.dump());
            if (page.contains("NextShardIterator")) {
                shard_iterator = page["NextShardIterator"].get<std::string>();
            }
            break;
        }
    }
}

template <class Step>
void refused_or_done(Step step) {
    try {
        step();
    } catch (const AwsError&) {
    }
}

// Every walk over a value that the decoder took.
void walk(const value::AttributeValue& decoded) {
    if (!value::nests_within(decoded)) __builtin_trap();
    const value::AttributeValue copy = decoded;
    if (!(copy == decoded)) __builtin_trap();
    (void)quoravin::models::dynamodb::size::value_bytes(decoded);
    const std::string text = decoded.to_json().dump();
    std::string kinesis;
    dynamodb::kinesis::record_text::append_value(kinesis, decoded,
                                                 dynamodb::kinesis::record_text::Binary::once);
    if (kinesis != text) __builtin_trap();
    (void)dynamodb::exports::ion::value(decoded);
    (void)dynamodb::expression::ast::rendered(decoded);
}

// The shape read as PutItem and an import read it: taken exactly when it is within the limit.
void decode_shape(const Shape& shape) {
    bool decoded = false;
    try {
        const auto input = DynamoInput::parse(R"({"Item":{"a":)" + shape.json + "}}");
        const auto item = decode::item(*input.map("Item"));
        decoded = true;
        walk(item.at("a"));
    } catch (const AwsError& error) {
        // A body too deep for the JSON reader is malformed before any value is read.
        if (shape.levels <= value::max_nesting) __builtin_trap();
        if (error.code == "ValidationException" && error.message != nesting_refusal)
            __builtin_trap();
    }
    if (decoded != (shape.levels <= value::max_nesting)) __builtin_trap();
    const auto imported =
        dynamodb::imports::json_lines::record(R"({"Item":{"a":)" + shape.json + "}}");
    if (imported.has_value() != decoded) __builtin_trap();
}

// What the table holds reads back as an item PutItem would take.
void check_stored() {
    const auto read = call("DynamoDB_20120810.Scan", R"({"TableName":"Deep"})");
    if (!read.contains("Items")) __builtin_trap();
    for (const auto& item : read["Items"]) {
        try {
            (void)decode::item(item);
        } catch (const AwsError&) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start_service();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const Shape shape = shape_of(input);
    decode_shape(shape);
    for (std::size_t i = 0; i + 1 < input.size() && i < 32; i += 2) {
        refused_or_done([&] {
            act(static_cast<unsigned char>(input[i]), static_cast<unsigned char>(input[i + 1]),
                shape);
        });
    }
    check_stored();
    // Each input on a service of its own: a finding replays from its input alone.
    endpoint.reset();
    service.reset();
    return 0;
}
