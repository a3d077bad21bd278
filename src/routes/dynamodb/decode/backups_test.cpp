/*
 * Runs the decoders over tables of JSON bodies paired with the outcome expected, where "ok" means
 * the decoder returned and other texts hold the error code and message. Many rows break more than
 * one rule on purpose, because the order and count of the violations are part of what is checked.
 * Where the decoded value itself matters, a test parses a body and inspects the record directly.
 * The last test goes the other way and compares the JSON written by the encoders as text.
 */
#include "routes/dynamodb/decode/backups.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "routes/dynamodb/decode/decode_texts_test.hpp"
#include "routes/dynamodb/encode/backups.hpp"
#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::backups {
namespace {

using namespace test_texts;
using test_support::dynamo_outcome;

// Used by the encoder test only; the decoder tables build their own ARN texts.
const std::string arn =
    "arn:aws:dynamodb:us-east-1:123456789012:table/Music/backup/1700000000000-0a1b2c3d";

TEST(DynamoBackupDecoding, NamesAndArns) {
    // The empty name breaks pattern and length together, "a b c" just the pattern, and the number
    // 7 fails while being read, before any rule is applied.
    expect_outcomes(
        {
            {R"({"BackupName":"b-1.x"})", "ok"},
            {R"({"BackupName":""})",
             two + value_at("", "backupName", pattern) + "; " +
                 value_at("", "backupName", "Member must have length greater than or equal to 3")},
            {R"({"BackupName":"a b c"})", one + value_at("a b c", "backupName", pattern)},
            {R"({"BackupName":7})", "SerializationException: NUMBER_VALUE cannot be converted to String"},
            {"{}", one + null_at("backupName")},
        },
        backup_name);
    // The lengths sit on the edges: 36 is one short of the minimum and 1024 is the maximum. Runs
    // of "a" are enough because the content is not examined.
    expect_outcomes(
        {
            {R"({"BackupArn":")" + std::string(36, 'a') + R"("})",
             one + value_at(std::string(36, 'a'), "backupArn",
                            "Member must have length greater than or equal to 37")},
            {R"({"BackupArn":")" + std::string(1024, 'a') + R"("})", "ok"},
        },
        backup_arn);
}

TEST(DynamoBackupDecoding, ListBackups) {
    // The second row pins the order of messages, limit before start ARN, and "user" pins that the
    // enum is case-sensitive. The last two rows differ by the limit: with 101 its violation is
    // thrown before the bad time is read, without it the time itself fails.
    expect_outcomes(
        {
            {R"({"TableName":"ab","Limit":100,"BackupType":"ALL","TimeRangeLowerBound":1.5})", "ok"},
            {R"({"Limit":0,"ExclusiveStartBackupArn":"x"})",
             two + value_at("0", "limit", "Member must have value greater than or equal to 1") +
                 "; " +
                 value_at("x", "exclusiveStartBackupArn",
                          "Member must have length greater than or equal to 37")},
            {R"({"BackupType":"user"})",
             one + value_at("user", "backupType",
                            "Member must satisfy enum value set: [USER, SYSTEM, AWS_BACKUP, ALL]")},
            {R"({"TableName":""})",
             one + value_at("", "tableName", "Member must have length greater than or equal to 1")},
            // The bounds are read after the violations.
            {R"({"Limit":101,"TimeRangeLowerBound":"soon"})",
             one + value_at("101", "limit", "Member must have value less than or equal to 100")},
            {R"({"TimeRangeLowerBound":"soon"})",
             "SerializationException: STRING_VALUE cannot be converted to Date"},
        },
        list_backups);
    // A fractional limit is accepted and loses its fraction, 2.7 becoming 2.
    const auto read = list_backups(DynamoInput::parse(R"({"Limit":2.7,"TableName":"arn:aws:dynamodb:us-east-1:1:table/T"})"));
    EXPECT_EQ(read.limit, 2);
    // ASSERT rather than EXPECT, because the next line dereferences the table and must not run
    // without one.
    ASSERT_TRUE(read.table && read.table->arn());
    EXPECT_EQ(read.table->table(), "T");
}

TEST(DynamoBackupDecoding, PointInTimeRestore) {
    // Wraps extra members in a body that already has a valid target name, so that the rows reach
    // the later checks. Doubled braces are fmt's escape for literal ones, and extra must not be
    // empty or the body would end in a stray comma.
    const auto with = [](std::string_view extra) {
        return fmt::format(R"({{"TargetTableName":"New",{}}})", extra);
    };
    // Written out in full because these two errors are thrown directly, without the violation
    // count that the prefixes one and two supply.
    const std::string one_source =
        "ValidationException: Exactly one of SourceTableArn or SourceTableName must be specified";
    const std::string one_time =
        "ValidationException: Exactly one of RestoreDateTime or UseLatestRestorableTime=true must "
        "be specified";
    // The first rows show lenient reading: the string "yes" counts as true, and a plain table name
    // is accepted as SourceTableArn. The next four cover both and neither for the source, then
    // neither and both for the time. The last two show override violations, with write units
    // reported before read units and billing mode before encryption.
    expect_outcomes(
        {
            {with(R"("SourceTableName":"Old","UseLatestRestorableTime":"yes")"), "ok"},
            {with(R"("SourceTableArn":"Old","RestoreDateTime":1700000000)"), "ok"},
            {with(R"("SourceTableName":"Old","SourceTableArn":"Old","UseLatestRestorableTime":true)"),
             one_source},
            {with(R"("UseLatestRestorableTime":true)"), one_source},
            {with(R"("SourceTableName":"Old","UseLatestRestorableTime":false)"), one_time},
            {with(R"("SourceTableName":"Old","UseLatestRestorableTime":true,"RestoreDateTime":1)"),
             one_time},
            {with(R"("SourceTableName":"Old","UseLatestRestorableTime":true,)"
                  R"("ProvisionedThroughputOverride":{})"),
             two + null_at("provisionedThroughputOverride.writeCapacityUnits") + "; " +
                 null_at("provisionedThroughputOverride.readCapacityUnits")},
            {with(R"("SourceTableName":"Old","UseLatestRestorableTime":true,)"
                  R"("BillingModeOverride":"FREE","SSESpecificationOverride":{"SSEType":"X"})"),
             two +
                 value_at("FREE", "billingModeOverride",
                          "Member must satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]") +
                 "; " +
                 value_at("X", "sSESpecificationOverride.sSEType",
                          "Member must satisfy enum value set: [AES256, KMS]")},
        },
        point_in_time_restore);
    const auto read = point_in_time_restore(DynamoInput::parse(
        with(R"("SourceTableName":"Old","RestoreDateTime":1700000000.1234,)"
             R"("OnDemandThroughputOverride":{})")));
    // The time is kept to the millisecond: 1700000000.1234 seconds becomes 1700000000123 ms and
    // the final 4 is dropped.
    EXPECT_EQ(read.restore_date_time,
              models::date_time::Instant(std::chrono::milliseconds(1'700'000'000'123)));
    // An empty override object decodes as no override at all, not as one with empty limits.
    EXPECT_FALSE(read.overrides.on_demand_throughput);
}

TEST(DynamoBackupDecoding, RecoverySettings) {
    const std::string spec = "pointInTimeRecoverySpecification";
    // A missing structure gives one violation for the structure itself, an empty one gives one for
    // the flag inside it. In the last row the missing flag comes first, since it is checked before
    // the period; 35 in the first row is the highest period allowed.
    expect_outcomes(
        {
            {R"({"PointInTimeRecoverySpecification":{"PointInTimeRecoveryEnabled":true,"RecoveryPeriodInDays":35}})",
             "ok"},
            {"{}", one + null_at(spec)},
            {R"({"PointInTimeRecoverySpecification":{}})",
             one + null_at(spec + ".pointInTimeRecoveryEnabled")},
            {R"({"PointInTimeRecoverySpecification":{"RecoveryPeriodInDays":36}})",
             two + null_at(spec + ".pointInTimeRecoveryEnabled") + "; " +
                 value_at("36", spec + ".recoveryPeriodInDays",
                          "Member must have value less than or equal to 35")},
        },
        recovery_settings);
}

TEST(DynamoBackupEncoding, DetailsPagesAndRecovery) {
    // Just three fields are set, so the size 0, CREATING and USER expected below come from the
    // record's defaults.
    records::BackupDetails details;
    details.arn = arn;
    details.name = "b1";
    // Nanoseconds go in to show that the output keeps three decimals: 123456789 ns after the
    // second is written as .123.
    details.created = models::date_time::Instant(std::chrono::nanoseconds(1'700'000'000'123'456'789));
    EXPECT_EQ(encode::backups::details(details).dump(),
              R"({"BackupArn":")" + arn +
                  R"(","BackupCreationDateTime":1700000000.123,"BackupExpiryDateTime":null,)"
                  R"("BackupName":"b1","BackupSizeBytes":0,"BackupStatus":"CREATING","BackupType":"USER"})");
    // Comparing dumped text also fixes key order and spacing. Absent values here must appear as
    // null, not be left out.
    EXPECT_EQ(encode::backups::page({}).dump(),
              R"({"BackupSummaries":[],"LastEvaluatedBackupArn":null})");
    // With default settings the outer status is ENABLED while point-in-time recovery is DISABLED.
    EXPECT_EQ(encode::backups::continuous_backups({}).dump(),
              R"({"ContinuousBackupsDescription":{"ContinuousBackupsStatus":"ENABLED",)"
              R"("PointInTimeRecoveryDescription":{"EarliestRestorableDateTime":null,)"
              R"("LatestRestorableDateTime":null,"PointInTimeRecoveryStatus":"DISABLED",)"
              R"("RecoveryPeriodInDays":null}}})");
    records::BackupDescription described;
    described.details = details;
    // Only the feature part is checked: with nothing set there, indexes and stream are null rather
    // than empty containers.
    const auto features = encode::backups::description(described)["SourceTableFeatureDetails"];
    EXPECT_TRUE(features["GlobalSecondaryIndexes"].is_null());
    EXPECT_TRUE(features["StreamDescription"].is_null());
    // Unlike the null members above, the nullopt passed second leaves no key in the output.
    EXPECT_EQ(encode::backups::restore_summary({"arn:t", std::nullopt, details.created, true}).dump(),
              R"({"RestoreDateTime":1700000000.123,"RestoreInProgress":true,)"
              R"("SourceTableArn":"arn:t"})");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::backups
