#include "models/s3control/access_point_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/s3control_stored_records.hpp"

namespace quoravin::models::s3control {
namespace {

using nlohmann::json;
using test_support::changed_record;

// An access point exactly as the stored "s3control" document of an earlier release holds it,
// without its optional members.
constexpr const char* stored_point =
    R"({"AccessPointArn":"arn:aws:s3:us-east-1:000000000000:accesspoint/pics",
    "Alias":"pics-0123456789abcdef0123456789abcdef-s3alias","Bucket":"media",
    "BucketAccountId":"000000000000","CreationDate":"2023-11-14T22:13:20+00:00",
    "Endpoints":{"ipv4":"pics-0123456789abcdef0123456789abcdef-s3alias.s3.localhost"},
    "Name":"pics","NetworkOrigin":"Internet",
    "PublicAccessBlockConfiguration":{"BlockPublicAcls":true,"BlockPublicPolicy":true,"IgnorePublicAcls":true,"RestrictPublicBuckets":false},
    "Region":"us-east-1","Tags":[]})";

// An Object Lambda access point as the stored document holds it, without its policy.
constexpr const char* stored_object_lambda =
    R"({"Alias":{"Status":"READY","Value":"thumbs-0123456789abcdef0123456789abcdef--ol-s3"},
    "Configuration":{"SupportingAccessPoint":"arn:aws:s3:us-east-1:000000000000:accesspoint/pics",
    "TransformationConfigurations":[{"Actions":["GetObject"],"ContentTransformation":{"AwsLambda":{"FunctionArn":"arn:aws:lambda:us-east-1:000000000000:function:thumbs"}}}]},
    "CreationDate":"2023-11-14T22:13:20+00:00","Name":"thumbs",
    "ObjectLambdaAccessPointArn":"arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/thumbs",
    "Region":"us-east-1","Tags":[]})";

TEST(S3ControlAccessPointRecords, AStoredRecordReadsAndWritesBackByteForByte) {
    const struct {
        const char* what;
        json changes;
    } cases[] = {
        {"minimal", json::object()},
        {"with scope, policy and tags",
         {{"Bucket", "b--use1-az4--x-s3"},
          {"Scope", {{"Permissions", {"GetObject"}}, {"Prefixes", {"logs/"}}}},
          {"Policy", R"({"Version":"2012-10-17","Statement":[]})"},
          {"Tags", {{{"Key", "team"}, {"Value", "media"}}}}}},
        {"of S3 on Outposts",
         {{"Bucket", "outposts-0123456789abcdef0123456789abcdef01234567"},
          {"BucketArn", "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-1/bucket/b1"},
          {"OutpostId", "op-1"},
          {"NetworkOrigin", "VPC"},
          {"VpcConfiguration", {{"VpcId", "vpc-1"}}}}},
        {"with members of another release", {{"Legacy", 7}, {"Note", {{"kept", true}}}}},
    };
    for (const auto& each : cases) {
        const auto stored = changed_record(stored_point, each.changes);
        const auto point = AccessPointRecord::from_json(stored);
        ASSERT_TRUE(point) << each.what;
        EXPECT_EQ(point->to_json().dump(), stored.dump()) << each.what;
    }
    const auto outposts =
        AccessPointRecord::from_json(changed_record(stored_point, cases[2].changes));
    EXPECT_EQ(outposts->outpost_id, "op-1");
    EXPECT_EQ(outposts->network_origin, "VPC");
    const auto plain = AccessPointRecord::from_json(changed_record(stored_point, json::object()));
    EXPECT_EQ(plain->bucket, "media");
    EXPECT_FALSE(plain->scope || plain->policy || plain->bucket_arn || plain->vpc_configuration);
    EXPECT_EQ(plain->others, json::object());
}

TEST(S3ControlAccessPointRecords, AValueOfAnotherShapeReadsAsNone) {
    EXPECT_FALSE(AccessPointRecord::from_json(json::array()));
    EXPECT_FALSE(AccessPointRecord::from_json("pics"));
    const struct {
        const char* member;
        json value;  // null erases the member
    } cases[] = {
        {"Name", nullptr},
        {"Region", 1},
        {"CreationDate", 1700000000},
        {"Tags", nullptr},
        {"Tags", json::object()},
        {"Policy", json::object()},
        {"Bucket", nullptr},
        {"AccessPointArn", nullptr},
        {"Endpoints", nullptr},
        {"PublicAccessBlockConfiguration", nullptr},
        {"BucketArn", 5},
        {"OutpostId", false},
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(
            AccessPointRecord::from_json(changed_record(stored_point, {{each.member, each.value}})))
            << each.member << " " << each.value;
    }
}

TEST(S3ControlAccessPointRecords, AStoredObjectLambdaRecordReadsAndWritesBackByteForByte) {
    const struct {
        const char* what;
        json changes;
    } cases[] = {
        {"minimal", json::object()},
        {"with policy and tags",
         {{"Policy", R"({"Version":"2012-10-17","Statement":[]})"},
          {"Tags", {{{"Key", "team"}, {"Value", "media"}}}}}},
        {"with members of another release", {{"Legacy", 7}}},
    };
    for (const auto& each : cases) {
        const auto stored = changed_record(stored_object_lambda, each.changes);
        const auto point = ObjectLambdaAccessPointRecord::from_json(stored);
        ASSERT_TRUE(point) << each.what;
        EXPECT_EQ(point->to_json().dump(), stored.dump()) << each.what;
    }
    const auto point =
        ObjectLambdaAccessPointRecord::from_json(changed_record(stored_object_lambda, {}));
    EXPECT_EQ(point->arn, "arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/thumbs");
    EXPECT_EQ(point->alias["Value"], "thumbs-0123456789abcdef0123456789abcdef--ol-s3");
    EXPECT_FALSE(point->policy);
    // Neither record reads as the other.
    EXPECT_FALSE(ObjectLambdaAccessPointRecord::from_json(json::parse(stored_point)));
    EXPECT_FALSE(AccessPointRecord::from_json(json::parse(stored_object_lambda)));
}

TEST(S3ControlAccessPointRecords, AnObjectLambdaValueOfAnotherShapeReadsAsNone) {
    EXPECT_FALSE(ObjectLambdaAccessPointRecord::from_json(json::array()));
    const struct {
        const char* member;
        json value;  // null erases the member
    } cases[] = {
        {"ObjectLambdaAccessPointArn", nullptr},
        {"ObjectLambdaAccessPointArn", 1},
        {"Alias", nullptr},
        {"Configuration", nullptr},
        {"Name", 3},
        {"Tags", "none"},
        {"Policy", true},
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(ObjectLambdaAccessPointRecord::from_json(
            changed_record(stored_object_lambda, {{each.member, each.value}})))
            << each.member << " " << each.value;
    }
}

}  // namespace
}  // namespace quoravin::models::s3control
