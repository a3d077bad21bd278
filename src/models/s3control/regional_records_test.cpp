/*
 * Checks OutpostsEndpoint and MrapClientToken against stored JSON texts: a valid object must come
 * back the same, and one with another Kind, a missing member or a member of the wrong type must
 * read as none. Each refusal case that alters a record parses the stored text afresh, so the cases
 * do not affect one another.
 */
#include "models/s3control/regional_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::models::s3control {
namespace {

using nlohmann::json;

// Records exactly as the stored "s3control" document of an earlier release holds them.
constexpr const char* stored_endpoint = R"({"AccessType":"Private","CidrBlock":"10.0.0.0/24",
    "CreationTime":1700000000,"EndpointArn":"arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0/endpoint/ec2abcdefghijklmnop",
    "Kind":"outposts-endpoint","NetworkInterfaces":[],"Origin":"http://127.0.0.1:4567",
    "OutpostsId":"op-0123456789abcdef0","Region":"us-east-1","SecurityGroupId":"sg-1",
    "Status":"Available","SubnetId":"subnet-1","VpcId":"vpc-1"})";
constexpr const char* stored_client = R"({"Fingerprint":{"action":"CreateMultiRegionAccessPoint",
    "details":{"Name":"m1","Regions":[{"Bucket":"b1"}]}},"Kind":"mrap-client",
    "RequestTokenARN":"arn:aws:s3:us-west-2:000000000000:async-request/mrap/00000000-0000-0000-0000-000000000001"})";

TEST(S3ControlRegionalRecords, AStoredRecordReadsAndWritesBackByteForByte) {
    const auto endpoint_json = json::parse(stored_endpoint);
    const auto endpoint = OutpostsEndpoint::from_json(endpoint_json);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->outposts_id, "op-0123456789abcdef0");
    EXPECT_EQ(endpoint->creation_time, 1700000000);
    EXPECT_EQ(endpoint->origin, "http://127.0.0.1:4567");
    // Both sides are dumped because the constant itself has line breaks between members, which a
    // parsed value does not keep.
    EXPECT_EQ(endpoint->to_json().dump(), endpoint_json.dump());

    const auto client_json = json::parse(stored_client);
    const auto client = MrapClientToken::from_json(client_json);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->fingerprint.at("action"), "CreateMultiRegionAccessPoint");
    EXPECT_EQ(client->to_json().dump(), client_json.dump());
}

TEST(S3ControlRegionalRecords, AnObjectOfAnotherKindOrShapeReadsAsNone) {
    // The creation time must be a JSON integer: 1.5 and the text "1700" are both refused, not
    // converted. For "Kind", one case has another text and one has no text.
    const struct {
        const char* change;
        json value;
    } endpoint_cases[] = {
        {"Kind", "mrap"},         {"Kind", nullptr},   {"Region", 7},
        {"CreationTime", "1700"}, {"Origin", nullptr}, {"CreationTime", 1.5},
    };
    for (const auto& each : endpoint_cases) {
        auto changed = json::parse(stored_endpoint);
        changed[each.change] = each.value;
        EXPECT_FALSE(OutpostsEndpoint::from_json(changed)) << each.change << " " << each.value;
    }
    // This member may hold any JSON value, so taking it away is the way to make it fail.
    auto without = json::parse(stored_endpoint);
    without.erase("NetworkInterfaces");
    EXPECT_FALSE(OutpostsEndpoint::from_json(without));
    // An array is stopped by the object test in of_kind, before other members are looked up.
    EXPECT_FALSE(OutpostsEndpoint::from_json(json::array()));

    for (const char* member : {"Kind", "Fingerprint", "RequestTokenARN"}) {
        auto changed = json::parse(stored_client);
        changed.erase(member);
        EXPECT_FALSE(MrapClientToken::from_json(changed)) << member;
    }
    // A valid record of one type must not read as another; of_kind stops it at
    // "outposts-endpoint".
    EXPECT_FALSE(MrapClientToken::from_json(json::parse(stored_endpoint)));
}

}  // namespace
}  // namespace quoravin::models::s3control
