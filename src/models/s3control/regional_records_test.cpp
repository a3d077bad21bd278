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

constexpr const char* stored_bucket = R"({"BackingBucket":"outposts-0123456789abcdef0123456789abcdef01234567",
    "Bucket":"b1","BucketArn":"arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0/bucket/b1",
    "CreationDate":"2023-11-14T22:13:20+00:00","Kind":"outposts-bucket",
    "OutpostId":"op-0123456789abcdef0","Region":"us-east-1"})";

constexpr const char* stored_mrap = R"({"Alias":"0123456789abcdef0123456789abcdef.mrap",
    "Arn":"arn:aws:s3::000000000000:accesspoint/0123456789abcdef0123456789abcdef.mrap",
    "CreatedAt":"2023-11-14T22:13:20Z","Kind":"mrap","Name":"m1",
    "PendingRoutes":[{"Bucket":"b1","Region":"us-east-1","TrafficDialPercentage":0}],
    "Policy":{"Statement":[],"Version":"2012-10-17"},
    "PublicAccessBlock":{"BlockPublicAcls":true,"BlockPublicPolicy":true,"IgnorePublicAcls":true,"RestrictPublicBuckets":true},
    "Regions":[{"Bucket":"b1","BucketAccountId":"000000000000","Region":"us-east-1"}],
    "RouteUpdateStatus":"IN_PROGRESS",
    "Routes":[{"Bucket":"b1","Region":"us-east-1","TrafficDialPercentage":100}],"Status":"READY"})";
constexpr const char* stored_operation = R"({"Action":"DeleteMultiRegionAccessPoint",
    "Details":{"Name":"m1"},"Kind":"mrap-operation","Name":"m1",
    "Operation":{"CreationTime":"2023-11-14T22:13:20Z","Operation":"DeleteMultiRegionAccessPoint",
    "RequestParameters":{"DeleteMultiRegionAccessPointRequest":{"Name":"m1"}},
    "RequestStatus":"SUCCEEDED","RequestTokenARN":"arn:aws:s3:us-west-2:000000000000:async-request/mrap/00000000-0000-0000-0000-000000000001",
    "ResponseDetails":{"MultiRegionAccessPointDetails":{"Regions":[]}}},
    "RequestStatus":"SUCCEEDED",
    "target":"arn:aws:s3::000000000000:accesspoint/0123456789abcdef0123456789abcdef.mrap"})";

// The stored record `stored` with `member` set to `value`, or erased when `value` is null.
json changed(const char* stored, const char* member, const json& value) {
    auto out = json::parse(stored);
    if (value.is_null()) {
        out.erase(member);
    } else {
        out[member] = value;
    }
    return out;
}

TEST(S3ControlRegionalRecords, AStoredRecordReadsAndWritesBackByteForByte) {
    // With its optional members and without them.
    for (const char* optional : {"", "PendingRoutes", "Policy", "RouteUpdateStatus"}) {
        auto mrap_json = json::parse(stored_mrap);
        if (*optional == 0) {
            mrap_json.erase("PendingRoutes");
            mrap_json.erase("Policy");
            mrap_json.erase("RouteUpdateStatus");
        } else {
            mrap_json.erase(optional);
        }
        const auto mrap = MrapRecord::from_json(mrap_json);
        ASSERT_TRUE(mrap) << optional;
        EXPECT_EQ(mrap->name, "m1");
        EXPECT_EQ(mrap->to_json().dump(), mrap_json.dump()) << optional;
    }
    for (const bool with_target : {true, false}) {
        auto operation_json = json::parse(stored_operation);
        if (!with_target) operation_json.erase("target");
        const auto operation = MrapOperation::from_json(operation_json);
        ASSERT_TRUE(operation);
        EXPECT_EQ(operation->request_status, "SUCCEEDED");
        EXPECT_EQ(operation->target.has_value(), with_target);
        EXPECT_EQ(operation->to_json().dump(), operation_json.dump());
    }

    for (const bool with_policy : {false, true}) {
        auto bucket_json = json::parse(stored_bucket);
        if (with_policy) bucket_json["Policy"] = R"({"Version":"2012-10-17","Statement":[]})";
        const auto bucket = OutpostsBucketRecord::from_json(bucket_json);
        ASSERT_TRUE(bucket) << with_policy;
        EXPECT_EQ(bucket->bucket, "b1");
        EXPECT_EQ(bucket->backing_bucket, "outposts-0123456789abcdef0123456789abcdef01234567");
        EXPECT_EQ(bucket->creation_date, "2023-11-14T22:13:20+00:00");
        EXPECT_EQ(bucket->policy.has_value(), with_policy);
        EXPECT_EQ(bucket->to_json().dump(), bucket_json.dump());
    }

    const auto endpoint_json = json::parse(stored_endpoint);
    const auto endpoint = OutpostsEndpoint::from_json(endpoint_json);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->outposts_id, "op-0123456789abcdef0");
    EXPECT_EQ(endpoint->creation_time, 1700000000);
    EXPECT_EQ(endpoint->origin, "http://127.0.0.1:4567");
    EXPECT_EQ(endpoint->to_json().dump(), endpoint_json.dump());

    const auto client_json = json::parse(stored_client);
    const auto client = MrapClientToken::from_json(client_json);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->fingerprint.at("action"), "CreateMultiRegionAccessPoint");
    EXPECT_EQ(client->to_json().dump(), client_json.dump());
}

TEST(S3ControlRegionalRecords, AnObjectOfAnotherKindOrShapeReadsAsNone) {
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
    auto without = json::parse(stored_endpoint);
    without.erase("NetworkInterfaces");
    EXPECT_FALSE(OutpostsEndpoint::from_json(without));
    EXPECT_FALSE(OutpostsEndpoint::from_json(json::array()));

    for (const char* member : {"Kind", "Fingerprint", "RequestTokenARN"}) {
        auto changed = json::parse(stored_client);
        changed.erase(member);
        EXPECT_FALSE(MrapClientToken::from_json(changed)) << member;
    }
    EXPECT_FALSE(MrapClientToken::from_json(json::parse(stored_endpoint)));

    const struct {
        const char* change;
        json value;  // null erases the member
    } mrap_cases[] = {
        {"Kind", "mrap-operation"}, {"Name", nullptr},           {"Arn", 3},
        {"Routes", nullptr},        {"RouteUpdateStatus", true}, {"PublicAccessBlock", nullptr},
    };
    for (const auto& each : mrap_cases) {
        EXPECT_FALSE(MrapRecord::from_json(changed(stored_mrap, each.change, each.value)))
            << each.change << " " << each.value;
    }
    const struct {
        const char* change;
        json value;  // null erases the member
    } operation_cases[] = {
        {"Kind", "mrap"},        {"Action", nullptr},    {"RequestStatus", 1},
        {"Operation", nullptr},  {"Details", nullptr},   {"target", json::array()},
    };
    for (const auto& each : operation_cases) {
        EXPECT_FALSE(MrapOperation::from_json(changed(stored_operation, each.change, each.value)))
            << each.change << " " << each.value;
    }

    const struct {
        const char* change;
        json value;  // null erases the member
    } bucket_cases[] = {
        {"Kind", "outposts-endpoint"}, {"Kind", nullptr}, {"Bucket", 1},
        {"BackingBucket", nullptr},    {"Policy", 5},     {"CreationDate", 1700000000},
    };
    for (const auto& each : bucket_cases) {
        EXPECT_FALSE(OutpostsBucketRecord::from_json(changed(stored_bucket, each.change, each.value)))
            << each.change << " " << each.value;
    }
}

}  // namespace
}  // namespace quoravin::models::s3control
