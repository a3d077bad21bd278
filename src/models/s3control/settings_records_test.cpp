/*
 * Checks that the account's public access block survives reading and writing, that its switches
 * land in the right fields, and that a value which is not an object, or has a switch that is not a
 * boolean, reads as none.
 */
#include "models/s3control/settings_records.hpp"

#include <gtest/gtest.h>

#include "test_support/s3control_stored_records.hpp"

namespace quoravin::models::s3control {
namespace {

using nlohmann::json;
using test_support::changed_record;
using test_support::reads_as;
using test_support::round_trips;

// The account's public access block exactly as the stored "s3control" document of an earlier
// release holds it.
constexpr const char* stored_block = R"({"BlockPublicAcls":true,"BlockPublicPolicy":false,
    "IgnorePublicAcls":true,"RestrictPublicBuckets":false})";

TEST(S3ControlSettingsRecords, TheStoredBlockReadsAndWritesBackByteForByte) {
    // The second record turns two switches around, so both of them are tried as true and as false.
    for (const json& stored : {changed_record(stored_block, {}),
                               changed_record(stored_block, {{"BlockPublicPolicy", true},
                                                             {"IgnorePublicAcls", false}})}) {
        EXPECT_TRUE(round_trips<AccountPublicAccessBlock>(stored)) << stored;
    }
    // Two swapped names in the switch table would still pass the round trip. BlockPublicAcls is
    // true and BlockPublicPolicy false here, so swapping those would show.
    const auto block = AccountPublicAccessBlock::from_json(changed_record(stored_block, {}));
    ASSERT_TRUE(block);
    // Each switch is read under its own name.
    EXPECT_TRUE(block->block_public_acls && block->ignore_public_acls);
    EXPECT_FALSE(block->block_public_policy || block->restrict_public_buckets);
    EXPECT_TRUE(block->flag("BlockPublicAcls"));
    EXPECT_FALSE(block->flag("RestrictPublicBuckets"));
    // Names are matched exactly, case included; an unknown name gives false rather than an error.
    EXPECT_FALSE(block->flag("blockpublicacls"));
}

TEST(S3ControlSettingsRecords, AValueOfAnotherShapeReadsAsNone) {
    // Null, 1 and the text "true" are all refused, since a switch has to be a JSON boolean and
    // nothing is converted.
    const json cases[] = {
        json::array(),
        "true",
        changed_record(stored_block, {{"BlockPublicAcls", nullptr}}),
        changed_record(stored_block, {{"RestrictPublicBuckets", 1}}),
        changed_record(stored_block, {{"IgnorePublicAcls", "true"}}),
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(reads_as<AccountPublicAccessBlock>(each)) << each;
    }
}

}  // namespace
}  // namespace quoravin::models::s3control
