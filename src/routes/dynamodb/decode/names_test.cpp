/*
 * Checks the name decoders against complete error texts, so wording, violation count and violation
 * order are all pinned. A table of request bodies goes through both created_table_name and
 * table_ref, which shows where the rules for new and existing tables part. Separate tests cover
 * what a successful ARN reference holds and the members that are not table names.
 */
#include "routes/dynamodb/decode/names.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::names {
namespace {

using test_support::dynamo_outcome;

using models::dynamodb::TableArn;

// The two columns differ in two rows. An empty name gives two violations on creation but one on
// reference, and "ab" is too short to create (minimum 3) yet may be referred to (minimum 1).
TEST(DynamoNameDecoding, CreatedAndReferredNames) {
    // Tail shared by the pattern violations. It comes after the quoted value and member path,
    // which the rows supply themselves.
    const std::string pattern_rule =
        "failed to satisfy constraint: Member must satisfy regular expression pattern: "
        "[a-zA-Z0-9_.-]+";
    // One character over the maximum, paired with the 255-character row that both decoders accept,
    // so the boundary is tested from both sides.
    const std::string long256(256, 'n');
    // 3 + 297 = 300 characters with a space inside, breaking the pattern and the maximum at once.
    // It proves that the pattern violation is listed before the length one.
    const std::string bad300 = "a b" + std::string(297, 'c');
    const std::string required =
        "ValidationException: The parameter 'TableName' is required but was not present in the "
        "request";
    // One request body with the outcome expected from each decoder: "ok", or the error type and
    // message joined by a colon.
    struct Case {
        std::string body;
        std::string created;
        std::string referred;
    };
    const Case cases[] = {
        {R"({})", required, required},
        {R"({"TableName":null})", required, required},
        {R"({"TableName":7})", "SerializationException: NUMBER_VALUE cannot be converted to String",
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        {R"({"TableName":""})",
         "ValidationException: 2 validation errors detected: Value '' at 'tableName' " +
             pattern_rule +
             "; Value '' at 'tableName' failed to satisfy constraint: Member must have length "
             "greater than or equal to 3",
         "ValidationException: 1 validation error detected: Value '' at 'tableName' failed to "
         "satisfy constraint: Member must have length greater than or equal to 1"},
        {R"({"TableName":"ab"})",
         "ValidationException: 1 validation error detected: Value 'ab' at 'tableName' failed to "
         "satisfy constraint: Member must have length greater than or equal to 3",
         "ok"},
        {R"({"TableName":"a b"})",
         "ValidationException: 1 validation error detected: Value 'a b' at 'tableName' " +
             pattern_rule,
         "ValidationException: 1 validation error detected: Value 'a b' at 'tableName' " +
             pattern_rule},
        {R"({"TableName":"caf\u00e9"})",
         "ValidationException: 1 validation error detected: Value 'caf\xc3\xa9' at 'tableName' " +
             pattern_rule,
         "ValidationException: 1 validation error detected: Value 'caf\xc3\xa9' at 'tableName' " +
             pattern_rule},
        {fmt::format(R"({{"TableName":"{}"}})", std::string(255, 'n')), "ok", "ok"},
        {fmt::format(R"({{"TableName":"{}"}})", long256),
         "ValidationException: 1 validation error detected: Value '" + long256 +
             "' at 'tableName' failed to satisfy constraint: Member must have length less than "
             "or equal to 255",
         "ValidationException: 1 validation error detected: Value '" + long256 +
             "' at 'tableName' failed to satisfy constraint: Member must have length less than "
             "or equal to 255"},
        {fmt::format(R"({{"TableName":"{}"}})", bad300),
         "ValidationException: 2 validation errors detected: Value '" + bad300 +
             "' at 'tableName' " + pattern_rule + "; Value '" + bad300 +
             "' at 'tableName' failed to satisfy constraint: Member must have length less than "
             "or equal to 255",
         "ValidationException: 2 validation errors detected: Value '" + bad300 +
             "' at 'tableName' " + pattern_rule + "; Value '" + bad300 +
             "' at 'tableName' failed to satisfy constraint: Member must have length less than "
             "or equal to 255"},
        // Not an ARN that parses: a plain name, which breaks the pattern.
        {R"({"TableName":"arn:aws:dynamodb:us-east-1:123456789012:table/Music/x"})",
         "ValidationException: 1 validation error detected: Value "
         "'arn:aws:dynamodb:us-east-1:123456789012:table/Music/x' at 'tableName' " +
             pattern_rule,
         "ValidationException: 1 validation error detected: Value "
         "'arn:aws:dynamodb:us-east-1:123456789012:table/Music/x' at 'tableName' " +
             pattern_rule},
    };
    for (const auto& c : cases) {
        // The body is streamed on failure because the loop gives no other hint which row broke.
        EXPECT_EQ(dynamo_outcome(c.body, created_table_name), c.created) << c.body;
        EXPECT_EQ(dynamo_outcome(c.body, table_ref), c.referred) << c.body;
    }
}

// The outcome table reports success as a bare "ok", so the content of a decoded reference is
// checked here.
TEST(DynamoNameDecoding, ReferencesByArn) {
    const auto ref = table_ref(
        DynamoInput::parse(R"({"TableName":"arn:aws:dynamodb:us-east-1:123456789012:table/Music"})"));
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(ref.arn(), nullptr);
    EXPECT_EQ(*ref.arn(), (TableArn{Region("us-east-1"), "Music"}));
    // A two-letter name is kept as a plain name, equal to a TableRef built straight from the text.
    EXPECT_EQ(table_ref(DynamoInput::parse(R"({"TableName":"ab"})")), TableRef{"ab"});
}

TEST(DynamoNameDecoding, ResourceMembers) {
    // An absent ResourceArn and an explicit null give the same message, which differs from the one
    // for a missing TableName.
    EXPECT_EQ(dynamo_outcome(R"({})", tagged_arn), "ValidationException: Invalid TableArn");
    EXPECT_EQ(dynamo_outcome(R"({"ResourceArn":null})", tagged_arn),
              "ValidationException: Invalid TableArn");
    // The text need not look like an ARN at this stage; tagged_arn hands it on as it came.
    EXPECT_EQ(dynamo_outcome(R"({"ResourceArn":"anything"})", tagged_arn), "ok");
    // Binds the member name and its violation path, giving member the one-argument shape
    // dynamo_outcome calls.
    const auto policy = [](const DynamoInput& input) { return member(input, "Policy", "policy"); };
    EXPECT_EQ(dynamo_outcome(R"({})", policy),
              "ValidationException: 1 validation error detected: Value null at 'policy' failed to "
              "satisfy constraint: Member must not be null");
    // A value of the wrong JSON type is a serialization error raised while reading the text, so
    // the null violation does not come into play.
    EXPECT_EQ(dynamo_outcome(R"({"Policy":[]})", policy),
              "SerializationException: Unrecognized collection type class java.lang.String");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::names
