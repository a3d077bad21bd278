/*
 * Exercises the DynamoDB model helpers through their public functions: table ARNs, enumeration
 * words, reserved words, capacity sums, transaction failure codes, sequence numbers, time-to-live
 * identities and replicated write versions. Loops over sample inputs stream the input into the
 * failure message, so a failing row names itself. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "models/dynamodb/batches.hpp"
#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/records.hpp"
#include "models/dynamodb/reserved.hpp"
#include "models/dynamodb/transactions.hpp"

namespace quoravin::models::dynamodb {
namespace {

TEST(DynamoNames, ParsesTableArns) {
    // The account field may be empty, but an empty region is refused. The table name may hold a
    // colon, as in "a:b", while a slash after the name refuses the whole ARN; that keeps a stream
    // ARN from being read as its table.
    const std::pair<std::string_view, std::optional<std::pair<std::string, std::string>>> cases[] = {
        {"arn:aws:dynamodb:r:123456789012:table/t", std::pair{"r", "t"}},
        {"arn:aws:dynamodb:r::table/t", std::pair{"r", "t"}},
        {"arn:aws:dynamodb:r:1:table/a:b", std::pair{"r", "a:b"}},
        {"arn:aws:dynamodb:r:1:table/", std::nullopt},
        {"arn:aws:dynamodb:r:1:table/a/b", std::nullopt},
        {"arn:aws:dynamodb:r:1:table/t/stream/x", std::nullopt},
        {"arn:aws:s3:r:1:table/t", std::nullopt},
        {"arn:aws:dynamodb:r:table/t", std::nullopt},
        {"arn:aws:dynamodb::1:table/t", std::nullopt},
        {"arn:aws-cn:dynamodb:r:1:table/t", std::nullopt},
        {"arn:aws:dynamodb:r:1:index/t", std::nullopt},
        {"t", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto arn = TableArn::parse(text);
        // Must be an ASSERT: it ends the test on a mismatch, so that an unexpected parse never
        // reaches the reads of an empty `expected` below.
        ASSERT_EQ(arn.has_value(), expected.has_value()) << text;
        if (arn) {
            EXPECT_EQ(arn->region.name(), expected->first) << text;
            EXPECT_EQ(arn->table, expected->second) << text;
        }
    }
    EXPECT_EQ(TableRef::parse("arn:aws:dynamodb:r:1:table/t").arn()->table, "t");
    // Text that fails as a table ARN is no failure here: TableRef keeps it whole as a plain table
    // name, so a successful parse does not prove that the name is well formed.
    EXPECT_EQ(TableRef::parse("arn:aws:dynamodb:r:1:table/").table(), "arn:aws:dynamodb:r:1:table/");
    EXPECT_EQ(batches::BatchTable::parse("arn:aws:dynamodb:r:1:table/t").table.table(), "t");
}

TEST(DynamoEnumerations, MatchWholeWordsExactly) {
    EXPECT_EQ(parse<key::KeyType>("HASH"), key::KeyType::HASH);
    EXPECT_EQ(parse<key::KeyType>("RANGE"), key::KeyType::RANGE);
    // Matching respects case and trims nothing, and the empty text matches no word. Each text is
    // tried against both key enumerations.
    for (std::string_view text : {"hash", "Range", " S", "S ", ""}) {
        EXPECT_FALSE(parse<key::KeyType>(text)) << text;
        EXPECT_FALSE(parse<key::ScalarType>(text)) << text;
    }
    EXPECT_EQ(parse<key::ScalarType>("B"), key::ScalarType::B);
    EXPECT_EQ(parse<index::ProjectionType>("KEYS_ONLY"), index::ProjectionType::KEYS_ONLY);
    EXPECT_EQ(parse<vectors::DistanceFunction>("DOT_PRODUCT"), vectors::DistanceFunction::DOT_PRODUCT);
    EXPECT_EQ(parse<streams::ShardIteratorType>("AFTER_SEQUENCE_NUMBER"),
              streams::ShardIteratorType::AFTER_SEQUENCE_NUMBER);
    EXPECT_EQ(parse<capacity::ReturnCapacity>("INDEXES"), capacity::ReturnCapacity::INDEXES);
    EXPECT_EQ(parse<exports::ExportType>("INCREMENTAL_EXPORT"), exports::ExportType::INCREMENTAL_EXPORT);
    EXPECT_EQ(parse<imports::ImportFormat>("CSV"), imports::ImportFormat::CSV);
    EXPECT_EQ(parse<conditions::ConditionalOperator>("OR"), conditions::ConditionalOperator::OR);
    // The enumerator is spelled Null because NULL is a macro in C++; the word it is parsed from
    // stays "NULL".
    EXPECT_EQ(parse<conditions::ComparisonOperator>("NULL"), conditions::ComparisonOperator::Null);
    EXPECT_EQ(parse<conditions::ComparisonOperator>("BETWEEN"), conditions::ComparisonOperator::BETWEEN);
    EXPECT_EQ(conditions::name(conditions::ComparisonOperator::NOT_CONTAINS), "NOT_CONTAINS");
    EXPECT_FALSE(parse<conditions::ComparisonOperator>("between"));
}

TEST(DynamoReserved, AnswersWithoutRegardToAsciiCase) {
    // Several rows are near misses of each other: "zone" is reserved but "zones" is not, and the
    // odd spellings "flattern" and "loged" are reserved while "flatten" and "logged" are not. The
    // 30-byte word is over the 16-byte limit of is_reserved, so it is answered before anything is
    // copied to the fixed buffer. The bytes of a non-ASCII letter are compared unchanged.
    const std::pair<std::string_view, bool> cases[] = {
        {"name", true}, {"Name", true}, {"NAME", true}, {"names", true}, {"username", false},
        {"", false}, {" name", false}, {"name ", false}, {"flattern", true}, {"innter", true},
        {"inner", true}, {"loged", true}, {"flatten", false}, {"logged", false}, {"abort", true},
        {"zone", true}, {"zones", false}, {"ttl", true}, {"uuid", true}, {"n\xc3\xa1me", false},
        {"DATA", true}, {"Status", true}, {"count", true}, {"value", true}, {"key", true},
        {"SIZE", true}, {"a", false}, {"sensitive", true}, {"averylongwordthatisnotreserved", false},
    };
    for (const auto& [word, reserved] : cases) {
        EXPECT_EQ(reserved::is_reserved(word), reserved) << word;
    }
}

TEST(DynamoCapacity, SumsMergesAndDoubles) {
    // Units under the same name add up, 2 + 3 = 5 for "a", and a name found on one side only is
    // carried over.
    EXPECT_EQ(capacity::summed({{"b", 1}, {"a", 2}}, {{"a", 3}}),
              (capacity::IndexUnits{{"a", 5}, {"b", 1}}));
    const capacity::ConsumedCapacity first{"t", {{"g", 1}}, {{"l", 2}}, 3};
    const capacity::ConsumedCapacity second{"other", {{"g", 4}, {"h", 1}}, {}, 5};
    const auto merged = first.merged(second);
    // The merged record keeps the table name of the object it is called on, so "other" is dropped.
    // The two index maps are summed separately, and the table's own units give 3 + 5 = 8.
    EXPECT_EQ(merged, (capacity::ConsumedCapacity{"t", {{"g", 5}, {"h", 1}}, {{"l", 2}}, 8}));
    // The table's units plus those of both index maps: 8 + 5 + 1 + 2 = 16.
    EXPECT_EQ(merged.total(), 16u);
    EXPECT_EQ(first.doubled(), (capacity::ConsumedCapacity{"t", {{"g", 2}}, {{"l", 4}}, 6}));
}

TEST(DynamoTransactions, FailureCodes) {
    // A code loses its "Exception" ending, and one without that ending passes unchanged.
    // ValidationException is the special case: it becomes "ValidationError", not "Validation". The
    // bare ending leaves an empty text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ConditionalCheckFailedException", "ConditionalCheckFailed"},
        {"ValidationException", "ValidationError"},
        {"ItemCollectionSizeLimitExceededException", "ItemCollectionSizeLimitExceeded"},
        {"InternalServerError", "InternalServerError"},
        {"Exception", ""},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(transactions::failure_code(code), expected) << code;
    }
}

TEST(DynamoRecords, SequenceNumbersAre128Bits) {
    const std::string max = "340282366920938463463374607431768211455";  // 2^128 - 1
    EXPECT_EQ(streams::SequenceNumber::parse(max)->to_string(), max);
    // One above the maximum is refused instead of wrapping round to 0.
    EXPECT_FALSE(streams::SequenceNumber::parse("340282366920938463463374607431768211456"));
    EXPECT_EQ(streams::SequenceNumber::parse("000120")->to_string(), "120");
    EXPECT_EQ(streams::SequenceNumber::parse("0")->to_string(), "0");
    for (std::string_view text : {"", "+1", "-1", "1 ", "1a"}) {
        EXPECT_FALSE(streams::SequenceNumber::parse(text)) << text;
    }
    // The order is numeric; compared as text, "9" would come after "10".
    EXPECT_LT(*streams::SequenceNumber::parse("9"), *streams::SequenceNumber::parse("10"));
}

TEST(DynamoRecords, TimeToLiveDeletionsNameTheService) {
    EXPECT_FALSE(ttl::user_identity(ttl::WriteOrigin::User));
    const auto identity = ttl::user_identity(ttl::WriteOrigin::TimeToLive);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->type, "Service");
    EXPECT_EQ(identity->principal_id, "dynamodb.amazonaws.com");
    EXPECT_EQ(identity->principal_id.size(), 22u);
}

TEST(DynamoRecords, WriteVersionsAlwaysAdvance) {
    using replicas::WriteVersion;
    // A fixed time instead of the system clock keeps every expected version exact.
    const date_time::Instant now{std::chrono::seconds(1'700'000'000)};
    const Region east("us-east-1"), west("us-west-2");
    const std::chrono::microseconds micro(1);
    EXPECT_EQ(WriteVersion::after(std::nullopt, now, east), (WriteVersion{east, now}));
    // A later time wins even though "us-east-1" sorts before "us-west-2": the region matters only
    // when the times are equal.
    EXPECT_EQ(WriteVersion::after(WriteVersion{west, now - micro}, now, east), (WriteVersion{east, now}));
    // Same time: the region decides.
    EXPECT_EQ(WriteVersion::after(WriteVersion{east, now}, now, west), (WriteVersion{west, now}));
    // With equal times, (east, now) would sort below the previous (west, now), so the time moves
    // on by one microsecond to keep the new version above it.
    EXPECT_EQ(WriteVersion::after(WriteVersion{west, now}, now, east), (WriteVersion{east, now + micro}));
    // A previous version from a clock ahead of ours.
    const auto future = now + std::chrono::seconds(30);
    // The result lies 30 seconds and one microsecond after `now`: a version follows the previous
    // one, so its time can run ahead of the clock passed in.
    const auto next = WriteVersion::after(WriteVersion{west, future}, now, east);
    EXPECT_EQ(next, (WriteVersion{east, future + micro}));
    EXPECT_GT(next, (WriteVersion{west, future}));
}

}  // namespace
}  // namespace quoravin::models::dynamodb
