/*
 * Feeds JSON request bodies to the export and import decoders and compares the outcome line,
 * either "ok" or the complete error text, with the expected one. The strings below are fragments
 * spliced into those bodies, and each table of rows goes to expect_outcomes together with the
 * decoder under test. Field checks follow for values that an outcome line does not show. The
 * import test also carries its decoded request on into the encoder, and the last test covers the
 * export encoders alone.
 */
#include "routes/dynamodb/decode/exports.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "routes/dynamodb/decode/decode_texts_test.hpp"
#include "routes/dynamodb/encode/exports.hpp"
#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::exports {
namespace {

using namespace test_texts;
using test_support::dynamo_outcome;

const std::string arn = "arn:aws:dynamodb:us-east-1:123456789012:table/t";
// This fragment and `source` hold bare members without enclosing braces or a trailing comma, so
// each body that uses them adds its own.
const std::string creation =
    R"("TableCreationParameters":{"TableName":"imp","AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],)"
    R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],"BillingMode":"PAY_PER_REQUEST"})";
const std::string source = R"("S3BucketSource":{"S3Bucket":"imp"},"InputFormat":"CSV")";

// Covers which broken rules are gathered into one counted message, in which order, and which
// failures end decoding by themselves.
TEST(DynamoExportDecoding, ExportRequests) {
    // Leaves the object open after a comma, so every row that starts with it must append at least
    // one member and the closing brace.
    const auto table = R"({"TableArn":")" + arn + R"(",)";
    // Without a TableArn that is the one violation reported, although the second row also has a
    // numeric S3Bucket and an unknown ExportFormat. Once it is present, the violations are
    // gathered: the fourth row breaks three rules and lists them as algorithm, type, view type.
    // The ARN "t" meets the member rules and is refused by a separate message that has no count.
    expect_outcomes(
        {
            {table + R"("S3Bucket":"b"})", "ok"},
            {R"({"S3Bucket":7,"ExportFormat":"CSV"})", one + null_at("tableArn")},
            {table + R"("ExportFormat":"CSV"})",
             two + null_at("s3Bucket") + "; " +
                 value_at("CSV", "exportFormat", "Member must satisfy enum value set: [DYNAMODB_JSON, ION]")},
            {table + R"("S3Bucket":"b","S3SseAlgorithm":"aes","ExportType":"FULL",)"
                     R"("IncrementalExportSpecification":{"ExportViewType":"OLD"}})",
             "ValidationException: 3 validation errors detected: " +
                 value_at("aes", "s3SseAlgorithm", "Member must satisfy enum value set: [AES256, KMS]") + "; " +
                 value_at("FULL", "exportType", "Member must satisfy enum value set: [FULL_EXPORT, INCREMENTAL_EXPORT]") +
                 "; " +
                 value_at("OLD", "incrementalExportSpecification.exportViewType",
                          "Member must satisfy enum value set: [NEW_IMAGE, NEW_AND_OLD_IMAGES]")},
            {R"({"TableArn":"t","S3Bucket":"b"})",
             "ValidationException: Invalid TableArn: Invalid ResourceArn provided as input t"},
            {table + R"("S3Bucket":"b","ExportTime":"2024"})",
             "SerializationException: STRING_VALUE cannot be converted to Date"},
            {table + R"("S3Bucket":"b","IncrementalExportSpecification":[]})",
             "SerializationException: Unrecognized collection type class "
             "com.amazonaws.dynamodb.v20120810.IncrementalExportSpecification"},
        },
        export_request);

    const auto decoded = export_request(DynamoInput::parse(
        table + R"("S3Bucket":"b","S3Prefix":"p","ExportTime":1700000000.5,"IncrementalExportSpecification":{}})"));
    EXPECT_EQ(decoded.destination.s3_prefix, "p");
    // Seconds with a fraction keep their milliseconds: 1700000000.5 s becomes 1'700'000'000'500
    // ms.
    EXPECT_EQ(decoded.export_time->time_since_epoch(), std::chrono::milliseconds(1'700'000'000'500));
    // An empty specification object is accepted and leaves the members of the request at their
    // defaults.
    EXPECT_EQ(decoded.incremental, models::dynamodb::exports::IncrementalRequest{});
}

TEST(DynamoExportDecoding, ImportRequests) {
    // The text is pasted into the JSON unescaped, so a caller must pass it as JSON spells it:
    // "\\t" reaches the parser as a backslash and a t, and is decoded there to one tab.
    const auto delimiter = [&](std::string_view text) {
        return "{" + source + "," + creation + R"(,"InputFormatOptions":{"Csv":{"Delimiter":")" + std::string(text) +
               R"("}}})";
    };
    const auto path = "inputFormatOptions.csv.delimiter";
    // A raw string, so the expected message contains a backslash followed by t and not a tab
    // character.
    const auto pattern = R"(Member must satisfy regular expression pattern: [,;:|\t ])";
    // An empty delimiter breaks just the lower length bound. Of the two-character ones, ";;"
    // breaks the upper bound alone, while "xy" breaks the pattern as well, with the pattern
    // reported first. In the last row an empty TableCreationParameters counts as present, so the
    // refusal is the uncounted one for its missing TableName.
    expect_outcomes(
        {
            {"{" + source + "," + creation + "}", "ok"},
            {"{}", "ValidationException: 3 validation errors detected: " + null_at("s3BucketSource") + "; " +
                       null_at("inputFormat") + "; " + null_at("tableCreationParameters")},
            {R"({"S3BucketSource":{},"InputFormat":"ION","InputCompressionType":"ZSTD",)" + creation + "}",
             one + null_at("s3BucketSource.s3Bucket")},
            {"{" + source + R"(,"InputCompressionType":"gzip",)" + creation + "}",
             one + value_at("gzip", "inputCompressionType", "Member must satisfy enum value set: [GZIP, ZSTD, NONE]")},
            {delimiter(""), one + value_at("", path, "Member must have length greater than or equal to 1")},
            {delimiter(";;"), one + value_at(";;", path, "Member must have length less than or equal to 1")},
            {delimiter("x"), one + value_at("x", path, pattern)},
            {delimiter("xy"), two + value_at("xy", path, pattern) + "; " +
                                  value_at("xy", path, "Member must have length less than or equal to 1")},
            {delimiter("\\t"), "ok"},
            {R"({"S3BucketSource":{"S3Bucket":"imp"},"InputFormat":"CSV","TableCreationParameters":{}})",
             "ValidationException: The parameter 'TableName' is required but was not present in the request"},
        },
        import_request);

    // Tags and TableClass are given here on purpose: the checks below show that they are dropped,
    // which a body without them could not show.
    const auto decoded = import_request(DynamoInput::parse(
        R"({"S3BucketSource":{"S3Bucket":"imp","S3KeyPrefix":"in/"},"InputFormat":"CSV",)"
        R"("InputFormatOptions":{"Csv":{"HeaderList":["pk","n"]}},)"
        R"("TableCreationParameters":{"TableName":"imp","AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],)"
        R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],"BillingMode":"PAY_PER_REQUEST",)"
        R"("Tags":[{"Key":"k","Value":"v"}],"TableClass":"STANDARD"}})"));
    EXPECT_EQ(decoded.s3_bucket_source.s3_key_prefix, "in/");
    EXPECT_TRUE(decoded.table_creation_parameters.tags.empty());
    EXPECT_FALSE(decoded.table_creation_parameters.table_class);
    // Fatal on failure, because the next line dereferences the optional.
    ASSERT_TRUE(decoded.input_format_options);
    // A Csv object holding just a HeaderList leaves the delimiter unset; no default is filled in
    // while decoding.
    EXPECT_FALSE(decoded.input_format_options->delimiter);

    models::dynamodb::imports::ImportDescription description;
    description.input_format_options = decoded.input_format_options;
    description.table_creation_parameters = decoded.table_creation_parameters;
    const auto encoded = encode::exports::import_description(description);
    // The size counts members written as null too, so leaving out an unset member changes it.
    EXPECT_EQ(encoded.size(), 19u);
    EXPECT_EQ(encoded["InputFormatOptions"].dump(), R"({"Csv":{"Delimiter":null,"HeaderList":["pk","n"]}})");
    EXPECT_TRUE(encoded["InputCompressionType"].is_null());
    EXPECT_TRUE(encoded["TableCreationParameters"]["VectorIndexes"].is_null());
    EXPECT_EQ(encoded["TableCreationParameters"].size(), 9u);
}

// Tests both sides of each length or value limit where the outcome changes.
TEST(DynamoExportDecoding, JobArnsAndLists) {
    // Binds the member name and the label, since the rows are run through a decoder that takes the
    // input alone.
    const auto describe = [](const DynamoInput& input) { return job_arn(input, "ExportArn", "exportArn"); };
    expect_outcomes(
        {
            {R"({"ExportArn":")" + std::string(36, 'a') + R"("})",
             one + value_at(std::string(36, 'a'), "exportArn", "Member must have length greater than or equal to 37")},
            {R"({"ExportArn":")" + std::string(37, 'a') + R"("})", "ok"},
            {"{}", one + null_at("exportArn")},
        },
        describe);
    // Zero breaks a counted rule, while the string "10" is a wrong JSON type and is refused
    // without a count. The TableArn "x" passes because its length is checked but it is not parsed
    // as an ARN.
    expect_outcomes(
        {
            {R"({"MaxResults":0})", one + value_at("0", "maxResults", "Member must have value greater than or equal to 1")},
            {R"({"MaxResults":"10"})", "SerializationException: STRING_VALUE cannot be converted to Long"},
            {R"({"MaxResults":25,"TableArn":"x","NextToken":"n"})", "ok"},
        },
        [](const DynamoInput& input) { return list_jobs(input, "MaxResults", "maxResults"); });
    // The same decoder under another member name: the violation must carry the label passed in,
    // not a fixed one.
    expect_outcomes(
        {{R"({"PageSize":26})", one + value_at("26", "pageSize", "Member must have value less than or equal to 25")}},
        [](const DynamoInput& input) { return list_jobs(input, "PageSize", "pageSize"); });
}

TEST(DynamoExportEncoding, DescriptionsWriteEveryMember) {
    models::dynamodb::exports::ExportDescription description;
    // Equals 1700000.000999999 s, just short of a full millisecond. The expected "1700000.0" shows
    // that the rest is cut off; rounding would give 1700000.001.
    description.start_time = models::date_time::Instant(std::chrono::nanoseconds(1'700'000'000'999'999));
    description.scope = models::dynamodb::exports::FullScope{description.start_time};
    auto encoded = encode::exports::export_description(description);
    // Counted before the lookups below: `encoded` is not const, and operator[] on a missing key of
    // a JSON object inserts a null, which would then pass is_null.
    EXPECT_EQ(encoded.size(), 21u);
    EXPECT_EQ(encoded["StartTime"].dump(), "1700000.0");
    for (const auto* member : {"EndTime", "ExportManifest", "ItemCount", "BilledSizeBytes", "FailureCode",
                               "FailureMessage", "IncrementalExportSpecification"}) {
        EXPECT_TRUE(encoded[member].is_null()) << member;
    }
    // Changing the scope swaps which members are filled: ExportTime turns null and the incremental
    // specification appears, with the view type of a default scope.
    description.scope = models::dynamodb::exports::IncrementalScope{};
    encoded = encode::exports::export_description(description);
    EXPECT_EQ(encoded["ExportType"], "INCREMENTAL_EXPORT");
    EXPECT_TRUE(encoded["ExportTime"].is_null());
    EXPECT_EQ(encoded["IncrementalExportSpecification"]["ExportViewType"], "NEW_AND_OLD_IMAGES");
    // An empty page still writes its list as an empty array and its token as null.
    EXPECT_EQ(encode::exports::export_page({}).dump(), R"({"ExportSummaries":[],"NextToken":null})");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::exports
