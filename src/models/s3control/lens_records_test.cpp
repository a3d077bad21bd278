/*
 * Checks that the two Storage Lens record types read a stored JSON object and write it back
 * unchanged, and that they read nothing from an object with a member of the wrong type. Both tests
 * start from the same two stored texts and vary them through changed_record, so a case lists just
 * the members it changes. The tables hold a function for the record type beside the text, which
 * lets one loop run both types.
 */
#include "models/s3control/lens_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/s3control_stored_records.hpp"

namespace quoravin::models::s3control {
namespace {

using nlohmann::json;
using test_support::changed_record;
using test_support::reads_as;
using test_support::round_trips;

// Records exactly as the stored "s3control" document of an earlier release holds them, without
// their optional members.
constexpr const char* stored_configuration =
    R"({"Arn":"arn:aws:s3:us-east-1:000000000000:storage-lens/c1",
    "Region":"us-east-1","Tags":[],
    "config":{"AccountLevel":{"BucketLevel":{}},"Id":"c1","IsEnabled":true,
    "StorageLensArn":"arn:aws:s3:us-east-1:000000000000:storage-lens/c1"}})";
constexpr const char* stored_group =
    R"({"Arn":"arn:aws:s3:us-east-1:000000000000:storage-lens-group/g1",
    "Region":"us-east-1","Tags":[{"Key":"team","Value":"media"}],
    "group":{"Filter":{"MatchAnyPrefix":["logs/"]},"Name":"g1",
    "StorageLensGroupArn":"arn:aws:s3:us-east-1:000000000000:storage-lens-group/g1"}})";

TEST(S3ControlLensRecords, AStoredRecordReadsAndWritesBackByteForByte) {
    // Two members that the stored texts do not have, a number and a nested object. They must
    // survive the round trip, so a record has to keep names it does not know.
    const json extra{{"Legacy", 7}, {"Note", {{"kept", true}}}};
    const test_support::StoredRecordCase cases[] = {
        {"configuration", round_trips<StorageLensConfigurationRecord>,
         changed_record(stored_configuration, {})},
        {"exported configuration", round_trips<StorageLensConfigurationRecord>,
         changed_record(stored_configuration, {{"last_export", "2026-03-05"}})},
        {"configuration of another release", round_trips<StorageLensConfigurationRecord>,
         changed_record(stored_configuration, extra)},
        {"group", round_trips<StorageLensGroupRecord>, changed_record(stored_group, {})},
        {"group of another release", round_trips<StorageLensGroupRecord>,
         changed_record(stored_group, extra)},
    };
    for (const auto& each : cases) EXPECT_TRUE(each.check(each.stored)) << each.what;

    // A round trip does not show that a value lands in the right field, so some fields are read
    // directly here.
    const auto configuration = StorageLensConfigurationRecord::from_json(
        changed_record(stored_configuration, {{"last_export", "2026-03-05"}}));
    EXPECT_EQ(configuration->last_export, "2026-03-05");
    EXPECT_EQ(configuration->configuration["Id"], "c1");
    const auto group = StorageLensGroupRecord::from_json(changed_record(stored_group, {}));
    EXPECT_EQ(group->group["Name"], "g1");
    EXPECT_EQ(group->tags.size(), 1u);
}

TEST(S3ControlLensRecords, AValueOfAnotherShapeReadsAsNone) {
    // Each case replaces or adds one member of a valid record, so a refusal comes from that
    // member. The export date may be missing, yet the number 20260305 in its place refuses the
    // whole record instead of counting as missing.
    const test_support::MalformedRecordCase cases[] = {
        {"configuration ARN",
         reads_as<StorageLensConfigurationRecord>,
         stored_configuration,
         {{"Arn", nullptr}}},
        {"configuration body",
         reads_as<StorageLensConfigurationRecord>,
         stored_configuration,
         {{"config", nullptr}}},
        {"configuration tags",
         reads_as<StorageLensConfigurationRecord>,
         stored_configuration,
         {{"Tags", json::object()}}},
        {"export date",
         reads_as<StorageLensConfigurationRecord>,
         stored_configuration,
         {{"last_export", 20260305}}},
        {"group region", reads_as<StorageLensGroupRecord>, stored_group, {{"Region", 1}}},
        {"group body", reads_as<StorageLensGroupRecord>, stored_group, {{"group", nullptr}}},
        {"group tags", reads_as<StorageLensGroupRecord>, stored_group, {{"Tags", nullptr}}},
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(each.reads(changed_record(each.stored, each.changes))) << each.what;
        // A bare JSON string has no members at all and must give none rather than throw.
        EXPECT_FALSE(each.reads(json("c1"))) << each.what;
    }
}

}  // namespace
}  // namespace quoravin::models::s3control
