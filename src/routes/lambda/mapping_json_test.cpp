#include "routes/lambda/mapping_json.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::lambda::mapping_json {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

Refusal type_error(std::string_view member, std::string_view kind) {
    return {"InvalidRequestContentException",
            "Could not parse request body into json: " + std::string(member) + " must be " +
                std::string(kind),
            400};
}

NewMapping decoded(std::string_view body) { return new_mapping(decode::JsonBody::parse(body)); }

TEST(MappingJson, BodiesAreReadMemberByMember) {
    const struct {
        std::string body;
        Refusal expected;
    } refusals[] = {
        {"[]", {"InvalidRequestContentException", "Could not parse request body into json", 400}},
        {"", {"ValidationException",
              "1 validation error detected: Value null at 'functionName' failed to satisfy "
              "constraint: Member must not be null",
              400}},
        // EventSourceArn is read before FunctionName.
        {R"({"EventSourceArn":5})", type_error("EventSourceArn", "a string")},
        {R"({"FunctionName":"f","BatchSize":"10"})", type_error("BatchSize", "a whole number")},
        {R"({"FunctionName":"f","BatchSize":10.0})", type_error("BatchSize", "a whole number")},
        {R"({"FunctionName":"f","BatchSize":9223372036854775808})",
         type_error("BatchSize", "a whole number")},
        {R"({"FunctionName":"f","Enabled":"true"})", type_error("Enabled", "a boolean")},
        {R"({"FunctionName":"f","StartingPositionTimestamp":"x"})",
         type_error("StartingPositionTimestamp", "a number")},
        {R"({"FunctionName":"f","FunctionResponseTypes":"x"})",
         type_error("FunctionResponseTypes", "a list")},
        {R"({"FunctionName":"f","FunctionResponseTypes":[1]})",
         type_error("FunctionResponseTypes", "a list of strings")},
        {R"({"FunctionName":"f","FilterCriteria":{"Filters":[1]}})",
         type_error("Filters", "a list of objects")},
        {R"({"FunctionName":"f","DestinationConfig":{"OnFailure":{"Destination":5}}})",
         type_error("Destination", "a string")},
        // The first wrong member in reading order is the answer.
        {R"({"FunctionName":"f","TumblingWindowInSeconds":"1","BatchSize":"1"})",
         type_error("BatchSize", "a whole number")},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(refusal_of([&] { decoded(c.body); }), c.expected) << c.body;
    }

    const auto read = decoded(
        R"({"FunctionName":"f","EventSourceArn":"arn:q","Enabled":false,"BatchSize":null,)"
        R"("StartingPositionTimestamp":1.5,"MaximumBatchingWindowInSeconds":3,)"
        R"("FilterCriteria":{"Filters":[{"Pattern":"a"},{},{"Pattern":null},{"Pattern":"b"}]},)"
        R"("DestinationConfig":"x","Other":1})");
    EXPECT_EQ(read.function_name, "f");
    EXPECT_EQ(read.event_source_arn, "arn:q");
    EXPECT_EQ(read.enabled, false);
    EXPECT_TRUE(read.starting_position_timestamp);
    EXPECT_FALSE(read.fields.batch_size);
    EXPECT_EQ(read.fields.maximum_batching_window, 3);
    EXPECT_EQ(read.fields.filter_patterns, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(read.fields.on_failure);  // not an object: ignored

    const auto fields_of = [](std::string_view body) {
        return change(decode::JsonBody::parse(body)).fields;
    };
    EXPECT_EQ(fields_of(R"({"FilterCriteria":{}})").filter_patterns, std::vector<std::string>{});
    EXPECT_EQ(fields_of(R"({"FilterCriteria":{"Filters":[]}})").filter_patterns,
              std::vector<std::string>{});
    EXPECT_EQ(fields_of(R"({"DestinationConfig":{}})").on_failure, OnFailure{});
    EXPECT_EQ(fields_of(R"({"DestinationConfig":{"OnFailure":{}}})").on_failure, OnFailure{});
    EXPECT_EQ(fields_of(R"({"DestinationConfig":{"OnFailure":{"Destination":"arn:aws:s3:::b"}}})")
                  .on_failure,
              OnFailure{"arn:aws:s3:::b"});
}

TEST(MappingJson, TheListQuery) {
    const auto query_of = [](models::request::Pairs pairs) {
        AwsRequest request;
        request.query = std::move(pairs);
        return query(request);
    };
    EXPECT_EQ(query_of({{"MaxItems", "+5"}, {"MaxItems", "x"}}).max_items, 5);
    EXPECT_EQ(query_of({{"MaxItems", "-1"}}).max_items, -1);
    for (const auto* bad : {"5x", "", "-", "+", " 5", "99999999999999999999"}) {
        EXPECT_EQ(refusal_of([&] { query_of({{"MaxItems", bad}}); }),
                  (Refusal{"ValidationException",
                           "1 validation error detected: Value '" + std::string(bad) +
                               "' at 'maxItems' failed to satisfy constraint: Member must be a "
                               "whole number",
                           400}));
    }
    const auto all = query_of({{"EventSourceArn", "a"}, {"FunctionName", "f"}, {"Marker", "m"}});
    EXPECT_EQ(all.event_source_arn, "a");
    EXPECT_EQ(all.function_name, "f");
    EXPECT_EQ(all.marker, "m");
}

TEST(MappingJson, MappingsAsTheApiShowsThem) {
    EventSourceMapping stream;
    stream.uuid = "u";
    stream.event_source_mapping_arn = "arn:m";
    stream.event_source_arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t/stream/s";
    stream.function_arn = "arn:f";
    stream.settings = models::lambda_mapping::stream_defaults();
    stream.state = models::lambda_mapping::MappingState::Enabled;
    stream.last_modified = models::lambda_mapping::Instant{std::chrono::nanoseconds(12'345'600'000)};
    EXPECT_EQ(mapping(stream).dump(),
              R"({"BatchSize":100,"BisectBatchOnFunctionError":false,)"
              R"("DestinationConfig":{"OnFailure":{}},)"
              R"("EventSourceArn":"arn:aws:dynamodb:us-east-1:000000000000:table/t/stream/s",)"
              R"("EventSourceMappingArn":"arn:m","FunctionArn":"arn:f","FunctionResponseTypes":[],)"
              R"("LastModified":12.345,"LastProcessingResult":"No records processed",)"
              R"("MaximumBatchingWindowInSeconds":0,"MaximumRecordAgeInSeconds":-1,)"
              R"("MaximumRetryAttempts":-1,"ParallelizationFactor":1,)"
              R"("StartingPosition":"TRIM_HORIZON","State":"Enabled",)"
              R"("StateTransitionReason":"User action","TumblingWindowInSeconds":0,"UUID":"u"})");

    auto queue = stream;
    queue.event_source_arn = "arn:aws:sqs:us-east-1:000000000000:q";
    queue.settings = models::lambda_mapping::queue_defaults();
    queue.settings.filter_patterns = {"p"};
    queue.settings.report_batch_item_failures = true;
    queue.state = models::lambda_mapping::MappingState::Creating;
    queue.last_modified = models::lambda_mapping::Instant{std::chrono::seconds(1'700'000'000)};
    EXPECT_EQ(mapping(queue).dump(),
              R"({"BatchSize":10,"EventSourceArn":"arn:aws:sqs:us-east-1:000000000000:q",)"
              R"("EventSourceMappingArn":"arn:m","FilterCriteria":{"Filters":[{"Pattern":"p"}]},)"
              R"("FunctionArn":"arn:f","FunctionResponseTypes":["ReportBatchItemFailures"],)"
              R"("LastModified":1700000000.0,"LastProcessingResult":"No records processed",)"
              R"("MaximumBatchingWindowInSeconds":0,"State":"Creating",)"
              R"("StateTransitionReason":"User action","UUID":"u"})");

    EXPECT_EQ(page({{queue}, std::string("next")}).dump(),
              R"({"EventSourceMappings":[)" + mapping(queue).dump() + R"(],"NextMarker":"next"})");
    EXPECT_EQ(page({}).dump(), R"({"EventSourceMappings":[]})");
}

}  // namespace
}  // namespace quoravin::routes::lambda::mapping_json
