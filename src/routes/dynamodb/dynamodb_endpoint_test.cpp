/*
 * Pins down the endpoint's replies byte for byte while no DynamoDB service is attached. What can
 * be observed in that state is the dispatch on the target, the decoding errors, the 501 for
 * operations that need the service, and the few answers that do without it. The helper `answer`
 * sends one request through a fresh endpoint, and `crc_of` computes the checksum header
 * independently of the encoder. The remaining tests cover a missing Host header, the error type
 * prefixes and the operation name lists.
 */
#include "routes/dynamodb/dynamodb_endpoint.hpp"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "routes/dynamodb/operations.hpp"

namespace quoravin::routes::dynamodb {
namespace {

AwsResponse answer(std::optional<std::string> target, std::string body) {
    AwsRequest request;
    request.method = "POST";
    request.path = "/";
    request.request_id = "rid-1";
    request.headers["host"] = "127.0.0.1:8000";
    // An absent target leaves the header out altogether, which is a different case from an empty
    // header value.
    if (target) request.headers["x-amz-target"] = *target;
    request.body = Body(std::move(body));
    return DynamoDbEndpoint(nullptr).respond(std::move(request));
}

// The header holds the CRC-32 as an unsigned decimal number, not as hexadecimal.
std::string crc_of(std::string_view bytes) {
    return std::to_string(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                  static_cast<uInt>(bytes.size())));
}

TEST(DynamoDbEndpoint, TargetDispatch) {
    const std::string unknown =
        R"({"__type":"com.amazon.coral.service#UnknownOperationException","message":""})";
    // The answer to the body "{", an object that is never closed. Cases use it to show whether the
    // body was parsed before the operation was looked up.
    const std::string malformed =
        R"({"__type":"com.amazon.coral.service#SerializationException","message":"Malformed JSON request body"})";
    // One request and its exact outcome. `reply` is compared as text, so the order of JSON members
    // and the spacing count too.
    struct Case {
        std::optional<std::string> target;
        std::string body;
        int status;
        std::string reply;
    };
    // The cases work in contrasts. "Nope" with "{" gives the malformed-body error but with "{}"
    // the unknown operation, so parsing comes first; a foreign prefix with "{" gives the unknown
    // operation, so there the body is not parsed. ListTables with an empty body gets as far as the
    // 501, so an empty body is accepted. The same Kinesis body is refused by
    // EnableKinesisStreamingDestination with a 400 but reaches the 501 with
    // UpdateKinesisStreamingDestination. DescribeLimits and DescribeEndpoints answer 200 without
    // any service.
    const Case cases[] = {
        {"DynamoDB_20120810.Nope", "{", 400, malformed},
        {"DynamoDB_20120810.Nope", "{}", 400, unknown},
        {"DynamoDB_20120810.ListTables", "[1]", 400,
         R"({"__type":"com.amazon.coral.service#SerializationException","message":"Start of list found where not expected"})"},
        {"DynamoDBStreams_20120810.Nope", "{", 400, malformed},
        {"DynamoDBStreams_20120810.ListTables", "{}", 400, unknown},
        // The Streams link decodes before it needs the service.
        {"DynamoDBStreams_20120810.GetRecords", "{}", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"1 validation error detected: Value null at 'shardIterator' failed to satisfy constraint: Member must not be null"})"},
        {"DynamoDBStreams_20120810.GetRecords", R"({"ShardIterator":"x"})", 501,
         R"({"__type":"com.amazonaws.dynamodb.v20120810#NotImplemented","message":"DynamoDB GetRecords is not implemented yet"})"},
        {"DynamoDBStreams_20120810.getRecords", "{}", 400, unknown},
        // A foreign or missing prefix is refused without reading the body.
        {std::nullopt, "{", 400, unknown},
        {"dynamodb_20120810.ListTables", "{", 400, unknown},
        {"DynamoDB_20111205.ListTables", "{", 400, unknown},
        {"DynamoDB_20120810", "{}", 400, unknown},
        {"DynamoDB_20120810.", "{}", 400, unknown},
        {"DynamoDB_20120810.ListTables.x", "{}", 400, unknown},
        {"DynamoDB_20120810.DescribeStream", "{}", 400, unknown},
        {"DynamoDB_20120810.Query", "{}", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"The parameter 'TableName' is required but was not present in the request"})"},
        // The item link decodes before it needs the service.
        {"DynamoDB_20120810.GetItem", "{}", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"The parameter 'TableName' is required but was not present in the request"})"},
        {"DynamoDB_20120810.ListTables", "", 501,
         R"({"__type":"com.amazonaws.dynamodb.v20120810#NotImplemented","message":"DynamoDB ListTables is not implemented yet"})"},
        // A table operation decodes its whole input before it is refused.
        {"DynamoDB_20120810.CreateTable", R"({"TableName":"Music"})", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"2 validation errors detected: Value null at 'keySchema' failed to satisfy constraint: Member must not be null; Value null at 'attributeDefinitions' failed to satisfy constraint: Member must not be null"})"},
        {"DynamoDB_20120810.DescribeLimits", R"({"Limit":[[]]})", 200,
         R"({"AccountMaxReadCapacityUnits":80000,"AccountMaxWriteCapacityUnits":80000,"TableMaxReadCapacityUnits":40000,"TableMaxWriteCapacityUnits":40000})"},
        {"DynamoDB_20120810.DescribeEndpoints", "", 200,
         R"({"Endpoints":[{"Address":"127.0.0.1:8000","CachePeriodInMinutes":1440}]})"},
        {"DynamoDB_20120810.TagResource", R"({"ResourceArn":"arn"})", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"1 validation error detected: Value null at 'tags' failed to satisfy constraint: Member must not be null"})"},
        {"DynamoDB_20120810.UntagResource", R"({"ResourceArn":"arn"})", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"1 validation error detected: Value null at 'tagKeys' failed to satisfy constraint: Member must not be null"})"},
        {"DynamoDB_20120810.UpdateContributorInsights",
         R"({"TableName":"Music","ContributorInsightsAction":"enable"})", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"1 validation error detected: Value 'enable' at 'contributorInsightsAction' failed to satisfy constraint: Member must satisfy enum value set: [ENABLE, DISABLE]"})"},
        {"DynamoDB_20120810.EnableKinesisStreamingDestination",
         R"({"TableName":"Music","StreamArn":"arn","EnableKinesisStreamingConfiguration":{"ApproximateCreationDateTimePrecision":"SECOND"}})",
         400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"Invalid ApproximateCreationDateTimePrecision"})"},
        {"DynamoDB_20120810.UpdateKinesisStreamingDestination",
         R"({"TableName":"Music","StreamArn":"arn","EnableKinesisStreamingConfiguration":{"ApproximateCreationDateTimePrecision":"SECOND"}})",
         501,
         R"({"__type":"com.amazonaws.dynamodb.v20120810#NotImplemented","message":"DynamoDB UpdateKinesisStreamingDestination is not implemented yet"})"},
        {"DynamoDB_20120810.PutResourcePolicy", R"({"Policy":"{}"})", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"1 validation error detected: Value null at 'resourceArn' failed to satisfy constraint: Member must not be null"})"},
        {"DynamoDB_20120810.ListTagsOfResource", "{}", 400,
         R"({"__type":"com.amazon.coral.validate#ValidationException","message":"Invalid TableArn"})"},
    };
    for (const auto& c : cases) {
        const auto reply = answer(c.target, c.body);
        // EXPECT macros let the loop go on after a failure, so the label names the target and body
        // of the case that failed.
        const auto label = c.target.value_or("(none)") + " " + c.body;
        EXPECT_EQ(reply.status, c.status) << label;
        EXPECT_EQ(reply.body.view(), c.reply) << label;
        EXPECT_EQ(reply.content_type, "application/x-amz-json-1.0") << label;
        // Computed from the body actually sent rather than the expected one, so a wrong body does
        // not show up as a wrong checksum as well.
        EXPECT_EQ(reply.header("x-amz-crc32"), crc_of(reply.body.view())) << label;
        EXPECT_EQ(reply.header("x-amzn-requestid"), "rid-1") << label;
        // Success replies carry no `__type`, and reading one from them as a string would throw.
        if (c.status != 200) {
            const auto type = nlohmann::json::parse(c.reply)["__type"].get<std::string>();
            // The header carries only the part after '#':
            // "com.amazon.coral.validate#ValidationException" in the body becomes
            // "ValidationException" here.
            EXPECT_EQ(reply.header("x-amzn-errortype"), type.substr(type.find('#') + 1)) << label;
        }
    }
}

// `answer` sets a host on each request, so this one is built by hand without it. The operation
// builds its address from that header and fails with a 500 when it is absent, rather than
// inventing one.
TEST(DynamoDbEndpoint, DescribeEndpointsNeedsTheHost) {
    AwsRequest request;
    request.request_id = "rid";
    request.headers["x-amz-target"] = "DynamoDB_20120810.DescribeEndpoints";
    const auto reply = DynamoDbEndpoint(nullptr).respond(std::move(request));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("x-amzn-errortype"), "InternalFailure");
    // Looks for the message inside the body instead of comparing the whole body, so the
    // surrounding JSON is not fixed by this test.
    EXPECT_NE(reply.body.view().find("DescribeEndpoints needs the request's Host header"),
              std::string::npos);
}

// `reply` is static, so the encoder is tested without an endpoint. The first three codes have
// prefixes of their own; ResourceNotFoundException stands for codes that fall back to the default
// prefix.
TEST(DynamoDbEndpoint, ErrorTypePrefixes) {
    const auto reply = DynamoDbEndpoint::reply();
    const std::pair<std::string, std::string> cases[] = {
        {"ValidationException", "com.amazon.coral.validate#ValidationException"},
        {"SerializationException", "com.amazon.coral.service#SerializationException"},
        {"UnknownOperationException", "com.amazon.coral.service#UnknownOperationException"},
        {"ResourceNotFoundException",
         "com.amazonaws.dynamodb.v20120810#ResourceNotFoundException"},
    };
    for (const auto& [code, type] : cases) {
        const auto response = reply.error(AwsError(code, "m", 400), "rid");
        EXPECT_EQ(nlohmann::json::parse(response.body.view())["__type"], type);
        // The header takes the bare code, whichever prefix the body's type has.
        EXPECT_EQ(response.header("x-amzn-errortype"), code);
        EXPECT_EQ(response.header("x-amz-crc32"), crc_of(response.body.view()));
    }
}

// The two APIs keep separate name lists, and lookups are case-sensitive: "GetRecords" belongs to
// Streams alone, and "createtable" to neither the DynamoDB list nor, by its case, to CreateTable.
TEST(DynamoDbEndpoint, OperationLists) {
    EXPECT_TRUE(operations::in_dynamodb_api("CreateTable"));
    EXPECT_TRUE(operations::in_dynamodb_api("SearchVectors"));
    EXPECT_FALSE(operations::in_dynamodb_api("GetRecords"));
    EXPECT_FALSE(operations::in_dynamodb_api("createtable"));
    EXPECT_TRUE(operations::in_streams_api("GetRecords"));
    EXPECT_FALSE(operations::in_streams_api("GetItem"));
    // The last `streams_api.size()` entries of `names` are left out of the check, so only the
    // names before that tail have to be in ascending byte order. A new name must be inserted at
    // its sorted place, not appended.
    EXPECT_TRUE(std::is_sorted(operations::names.begin(),
                               operations::names.end() - operations::streams_api.size()));
}

}  // namespace
}  // namespace quoravin::routes::dynamodb
