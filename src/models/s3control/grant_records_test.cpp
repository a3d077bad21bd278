/*
 * Exercises the four S3 Access Grants record types (instance, policy, location and grant) from
 * stored JSON text to typed record and back. changed_record turns a constant text into a JSON
 * value with the listed changes, if there are some, and a function picked per record type judges
 * it: round_trips where the record must read and write back, reads_as where reading must give
 * none. The tests share only these constant texts, so their order does not matter.
 */
#include "models/s3control/grant_records.hpp"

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
constexpr const char* stored_instance =
    R"({"AccessGrantsInstanceArn":"arn:aws:s3:us-east-1:000000000000:access-grants/default",
    "AccessGrantsInstanceId":"default","CreatedAt":"2023-11-14T22:13:20+00:00","Tags":[]})";
// The policy is itself JSON but is held as one text, hence the escaped quotes. The second test
// shows that a policy given as an object is refused.
constexpr const char* stored_policy =
    R"({"CreatedAt":"2023-11-14T22:13:20+00:00",
    "Policy":"{\"Version\":\"2012-10-17\",\"Statement\":[]}"})";
constexpr const char* stored_location =
    R"({"AccessGrantsLocationArn":"arn:aws:s3:us-east-1:000000000000:access-grants/default/location/default",
    "AccessGrantsLocationId":"default","CreatedAt":"2023-11-14T22:13:20+00:00",
    "IAMRoleArn":"arn:aws:iam::000000000000:role/grants","LocationScope":"s3://","Tags":[]})";
constexpr const char* stored_grant =
    R"({"AccessGrantArn":"arn:aws:s3:us-east-1:000000000000:access-grants/default/grant/g1",
    "AccessGrantId":"g1","AccessGrantsLocationConfiguration":{"S3SubPrefix":"media/*"},
    "AccessGrantsLocationId":"default","CreatedAt":"2023-11-14T22:13:20+00:00","ExactObject":false,
    "GrantScope":"s3://media/*",
    "Grantee":{"GranteeIdentifier":"arn:aws:iam::000000000000:user/alice","GranteeType":"IAM"},
    "Permission":"READ","Tags":[{"Key":"team","Value":"media"}]})";

TEST(S3ControlGrantRecords, AStoredRecordReadsAndWritesBackByteForByte) {
    const json associated{
        {"IdentityCenterArn", "arn:aws:sso:::instance/ssoins-0123456789abcdef"},
        {"IdentityCenterInstanceArn", "arn:aws:sso:::instance/ssoins-0123456789abcdef"}};
    // Members outside the plain stored form, one a number and one a nested object, so that both
    // kinds have to come through unchanged.
    const json extra{{"Legacy", 7}, {"Note", {{"kept", true}}}};
    const test_support::StoredRecordCase cases[] = {
        {"instance", round_trips<AccessGrantsInstanceRecord>, changed_record(stored_instance, {})},
        {"associated instance", round_trips<AccessGrantsInstanceRecord>,
         changed_record(stored_instance, associated)},
        {"instance of another release", round_trips<AccessGrantsInstanceRecord>,
         changed_record(stored_instance, extra)},
        {"policy", round_trips<AccessGrantsPolicyRecord>, changed_record(stored_policy, {})},
        {"location", round_trips<AccessGrantsLocationRecord>, changed_record(stored_location, {})},
        {"updated location", round_trips<AccessGrantsLocationRecord>,
         changed_record(stored_location, {{"Generation", "00000000-0000-0000-0000-000000000002"}})},
        {"location of another release", round_trips<AccessGrantsLocationRecord>,
         changed_record(stored_location, extra)},
        {"grant", round_trips<AccessGrantRecord>, changed_record(stored_grant, {})},
        {"exact grant", round_trips<AccessGrantRecord>,
         changed_record(stored_grant, {{"ExactObject", true}, {"GrantScope", "s3://media/a.txt"}})},
        {"grant of another release", round_trips<AccessGrantRecord>,
         changed_record(stored_grant, extra)},
    };
    // A failed expectation does not stop the loop, so one run reports all broken cases by name.
    for (const auto& each : cases) EXPECT_TRUE(each.check(each.stored)) << each.what;

    // A known member left among the unknown ones would still be written back and pass the round
    // trip, so the checks from here on look at the typed fields themselves.
    const auto instance =
        AccessGrantsInstanceRecord::from_json(changed_record(stored_instance, associated));
    EXPECT_EQ(instance->identity_center_arn, "arn:aws:sso:::instance/ssoins-0123456789abcdef");
    EXPECT_FALSE(AccessGrantsInstanceRecord::from_json(changed_record(stored_instance, {}))
                     ->identity_center_arn);
    const auto grant = AccessGrantRecord::from_json(changed_record(stored_grant, {}));
    EXPECT_EQ(grant->grant_scope, "s3://media/*");
    EXPECT_FALSE(grant->exact_object);
    // Nothing is left over: each member of the plain grant was recognised by name.
    EXPECT_EQ(grant->others, json::object());
}

TEST(S3ControlGrantRecords, AValueOfAnotherShapeReadsAsNone) {
    // Each case changes one member of an otherwise good record, so a refusal points at that
    // member. Values are not converted: the text "false" does not pass for a boolean. An optional
    // member such as Generation may be missing, but with a wrong type it costs the whole record.
    const test_support::MalformedRecordCase cases[] = {
        {"instance id",
         reads_as<AccessGrantsInstanceRecord>,
         stored_instance,
         {{"AccessGrantsInstanceId", nullptr}}},
        {"instance tags",
         reads_as<AccessGrantsInstanceRecord>,
         stored_instance,
         {{"Tags", json::object()}}},
        {"instance directory",
         reads_as<AccessGrantsInstanceRecord>,
         stored_instance,
         {{"IdentityCenterArn", 1}}},
        {"policy text",
         reads_as<AccessGrantsPolicyRecord>,
         stored_policy,
         {{"Policy", json::object()}}},
        {"location scope",
         reads_as<AccessGrantsLocationRecord>,
         stored_location,
         {{"LocationScope", nullptr}}},
        {"location role",
         reads_as<AccessGrantsLocationRecord>,
         stored_location,
         {{"IAMRoleArn", 5}}},
        {"location generation",
         reads_as<AccessGrantsLocationRecord>,
         stored_location,
         {{"Generation", false}}},
        {"grant exactness", reads_as<AccessGrantRecord>, stored_grant, {{"ExactObject", "false"}}},
        {"grant grantee", reads_as<AccessGrantRecord>, stored_grant, {{"Grantee", nullptr}}},
        {"grant permission", reads_as<AccessGrantRecord>, stored_grant, {{"Permission", nullptr}}},
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(each.reads(changed_record(each.stored, each.changes))) << each.what;
        // JSON that is not an object must give none too, not a record of defaults.
        EXPECT_FALSE(each.reads(json::array())) << each.what;
    }
}

}  // namespace
}  // namespace quoravin::models::s3control
