/*
 * Pins the refusals of query and scan by their full text, then the records they build on success.
 * The refusal table concentrates on precedence, using bodies with several faults at once to show
 * which are merged into one reply and which end decoding alone. The success test looks at
 * defaults, saturation and the choice between expression and legacy styles.
 */
#include "routes/dynamodb/decode/reads.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "routes/dynamodb/decode/decode_texts_test.hpp"

namespace quoravin::routes::dynamodb::decode::reads {
namespace {

namespace model_reads = models::dynamodb::reads;

// Prefix of the expected validation errors; as a std::string it also lets the literals after it be
// joined with +.
const std::string v = "ValidationException: ";
// Shared by the rows that send Limit 0, where the same text must appear alone, first or second in
// the list.
const std::string limit_zero =
    "Value '0' at 'limit' failed to satisfy constraint: Member must have value greater than or "
    "equal to 1";

// The four-violation row proves the reporting order. Limit and Select come first although scan
// checks its segment members earlier, because those violations are handed to read_request as the
// caller's and appended at the end.
TEST(DynamoReadRequests, RefusalsInOrder) {
    using test_texts::Decoder;
    // The decoded record is dropped, as these rows compare the outcome text alone.
    const Decoder q = [](const DynamoInput& in) { query(in); };
    const Decoder s = [](const DynamoInput& in) { scan(in); };
    // Segment 0 of 1 is the smallest valid split and 4 of 4 the first invalid one for that total.
    // The rows with one of the pair missing carry different messages, so swapping the two branches
    // in scan would show.
    const test_texts::DecoderCase cases[] = {
        {&s, R"({"TableName":"t","Segment":0,"TotalSegments":1})", "ok"},
        {&s, R"({"TableName":"t","Segment":4,"TotalSegments":4})",
         v + "The Segment parameter is zero-based and must be less than parameter "
             "TotalSegments: Segment: 4 is not less than TotalSegments: 4"},
        {&s, R"({"TableName":"t","Segment":1000000,"TotalSegments":0,"Limit":0,"Select":"all"})",
         v + "4 validation errors detected: " + limit_zero +
             "; Value 'all' at 'select' failed to satisfy constraint: Member must satisfy enum "
             "value set: [ALL_ATTRIBUTES, ALL_PROJECTED_ATTRIBUTES, SPECIFIC_ATTRIBUTES, COUNT]; "
             "Value '1000000' at 'segment' failed to satisfy constraint: Member must have value "
             "less than or equal to 999999; Value '0' at 'totalSegments' failed to satisfy "
             "constraint: Member must have value greater than or equal to 1"},
        {&s, R"({"TableName":"t","TotalSegments":3})",
         v + "The Segment parameter is required but was not present in the request when "
             "parameter TotalSegments is present"},
        {&s, R"({"TableName":"t","Segment":0})",
         v + "The TotalSegments parameter is required but was not present in the request when "
             "Segment parameter is present"},
        // A Segment of the wrong type comes before the missing table name.
        {&s, R"({"Segment":"1"})", "SerializationException: STRING_VALUE cannot be converted to Long"},
        {&q, R"({"TableName":"t","Limit":0,"KeyConditionExpression":"a = :a"})",
         v + "1 validation error detected: " + limit_zero},
        {&q, R"({"TableName":"t","Limit":0,"AttributesToGet":[]})",
         v + "2 validation errors detected: Value '[]' at 'attributesToGet' failed to satisfy "
             "constraint: Member must have length greater than or equal to 1; " + limit_zero},
        {&q, R"({"TableName":"t"})",
         v + "Either the KeyConditions or KeyConditionExpression parameter must be specified in "
             "the request."},
        {&q, R"({"TableName":"t","KeyConditionExpression":"a = :a","FilterExpression":"b",
                 "QueryFilter":{"b":{"ComparisonOperator":"NULL"}}})",
         v + "Can not use both expression and non-expression parameters in the same request: "
             "Non-expression parameters: {QueryFilter} Expression parameters: "
             "{FilterExpression, KeyConditionExpression}"},
        {&q, R"({"TableName":"t","KeyConditions":{"a":{"ComparisonOperator":"EQ",
                 "AttributeValueList":[{"S":"x"}]}},"AttributesToGet":["a","a"]})",
         v + "One or more parameter values were invalid: Duplicate value in attribute name: a"},
        {&q, R"({"TableName":"t","KeyConditionExpression":"a = :a","ReturnConsumedCapacity":"ALL"})",
         v + "1 validation error detected: Value 'ALL' at 'returnConsumedCapacity' failed to "
             "satisfy constraint: Member must satisfy enum value set: [INDEXES, TOTAL, NONE]"},
    };
    test_texts::expect_decoder_outcomes(cases);
}

// One body sets many members at once; the two smaller ones after it cover a default and the legacy
// style.
TEST(DynamoReadRequests, DecodedMembers) {
    const auto decoded = query(DynamoInput::parse(
        R"({"TableName":"t","IndexName":"i","KeyConditionExpression":"a = :a","Limit":5000000000,
            "ScanIndexForward":"false","ExclusiveStartKey":{"a":{"S":"x"}},"ConsistentRead":true,
            "Select":"COUNT","ExpressionAttributeValues":{":a":{"S":"x"}}})"));
    // Limit 5000000000 does not fit in 32 bits and must come out as the largest unsigned value,
    // not as the remainder left by a cast.
    EXPECT_EQ(decoded.read.limit, 4294967295u);
    // ScanIndexForward arrives as the string "false", so this also shows that boolean members
    // accept text.
    EXPECT_FALSE(decoded.forward);
    EXPECT_EQ(decoded.read.index, "i");
    EXPECT_TRUE(decoded.read.consistent_read);
    EXPECT_EQ(decoded.read.select, model_reads::Select::COUNT);
    EXPECT_TRUE(decoded.read.exclusive_start_key);
    EXPECT_EQ(decoded.key_conditions,
              model_reads::KeyConditions(model_reads::KeyConditionText{"a = :a"}));
    // Without ScanIndexForward the direction defaults to forward.
    EXPECT_TRUE(query(DynamoInput::parse(R"({"TableName":"t","KeyConditionExpression":"a"})"))
                    .forward);
    const auto legacy = scan(DynamoInput::parse(
        R"({"TableName":"t","ScanFilter":{"b":{"ComparisonOperator":"NULL"}},
            "ConditionalOperator":"OR","Segment":2,"TotalSegments":3})"));
    // get_if yields null when the filter holds another alternative, so the assertion below must
    // stop the test before the dereference.
    const auto* filter = std::get_if<model_reads::LegacyFilter>(&legacy.read.filter);
    ASSERT_TRUE(filter);
    // OR is sent explicitly, proving that the operator reaches the filter.
    EXPECT_EQ(filter->op, models::dynamodb::conditions::ConditionalOperator::OR);
    // The index stays zero-based after decoding: 2 of 3 is the last segment.
    EXPECT_EQ(legacy.segment, (model_reads::Segment{2, 3}));
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::reads
