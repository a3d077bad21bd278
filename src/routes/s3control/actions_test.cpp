/*
 * Checks which actions and resources an S3 Control request is judged by, and which requests pass
 * the account check. One test runs operation_targets over a table of operations and decoded
 * inputs, and another gives it inputs that do not carry the right account. The third builds
 * requests from header maps and runs check_account_header on them, expecting either no error or
 * the refusal with its code and message.
 */
#include "routes/s3control/actions.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::routes::s3control {
namespace {

using nlohmann::json;

// Also written out in the ARNs and headers of the cases, as is the region, so a change here has to
// be made there too.
constexpr std::string_view kAccount = "000000000000";
constexpr std::string_view kRegion = "us-east-1";

// Sets the matching "AccountId" on its own copy of the input, so the table stays as it is and its
// rows need not repeat the member. Without it operation_targets would throw foreign_account()
// instead of returning targets.
std::vector<PermissionTarget> targets_of(std::string_view operation, json input) {
    input["AccountId"] = kAccount;
    return operation_targets(operation, input, kRegion, kAccount);
}

// Several rows keep the input and change the operation, or the reverse, to pin down where an extra
// target comes from. CreateAccessPoint with "Name" myap and "Bucket" b needs the access point and
// then arn:aws:s3:::b, while GetAccessPoint with the same input needs the access point alone.
TEST(S3ControlTargets, EachFamilyByTheOperationName) {
    const std::string role = "arn:aws:iam::000000000000:role/r";
    // The "JobId" j1 becomes job/j1 in the request's region and account.
    const std::string job_arn = "arn:aws:s3:us-east-1:000000000000:job/j1";
    // Grants and locations lie beneath this ARN: the grant g1 is expected at
    // access-grants/default/grant/g1, the location l1 at access-grants/default/location/l1.
    const std::string grants = "arn:aws:s3:us-east-1:000000000000:access-grants/default";
    const std::string group = "arn:aws:s3:us-east-1:000000000000:storage-lens-group/g";
    const std::string point = "arn:aws:s3:us-east-1:000000000000:accesspoint/myap";
    // Differs from the ARN of a plain access point in its service field, s3-object-lambda instead
    // of s3. The cases name it once by the bare name olap and once by this full ARN, and both must
    // give this one resource.
    const std::string olap = "arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/olap";
    struct Case {
        std::string_view operation;
        json input;
        // Compared as a whole list, so the order counts: the operation's own action first, then
        // what else it needs.
        std::vector<PermissionTarget> targets;
    };
    const Case cases[] = {
        // A job ARN under a name that contains no family's word stays with the access points.
        {"ListTagsForResource", {{"ResourceArn", job_arn}}, {{"s3:ListTagsForResource", job_arn}}},
        {"PutJobTagging", {{"JobId", "j1"}}, {{"s3:PutJobTagging", job_arn}}},
        {"ListJobs", json::object(), {{"s3:ListJobs", "*"}}},
        {"CreateJob",
         {{"RoleArn", role}, {"Priority", 1}},
         {{"s3:CreateJob", "*"}, {"iam:PassRole", role}}},
        {"UpdateJobPriority",
         {{"JobId", "j1"}, {"RoleArn", role}},
         {{"s3:UpdateJobPriority", job_arn}}},
        {"GetAccessPointPolicyForObjectLambda",
         {{"Name", "olap"}},
         {{"s3:GetAccessPointPolicyForObjectLambda", olap}}},
        {"GetAccessPointConfigurationForObjectLambda",
         {{"Name", olap}},
         {{"s3:GetAccessPointConfigurationForObjectLambda", olap}}},
        {"CreateAccessPoint",
         {{"Name", "myap"}, {"Bucket", "b"}},
         {{"s3:CreateAccessPoint", point}, {"s3:CreateAccessPoint", "arn:aws:s3:::b"}}},
        {"GetAccessPoint", {{"Name", "myap"}, {"Bucket", "b"}}, {{"s3:GetAccessPoint", point}}},
        {"ListAccessPoints", {{"Bucket", "b"}}, {{"s3:ListAccessPoints", "*"}}},
        {"CreateStorageLensGroup",
         {{"StorageLensGroup", {{"Name", "g"}}}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}},
         {{"s3:CreateStorageLensGroup", group}, {"s3:TagResource", group}}},
        {"CreateStorageLensGroup",
         {{"StorageLensGroup", {{"Name", "g"}}}, {"Tags", json::array()}},
         {{"s3:CreateStorageLensGroup", group}}},
        {"GetStorageLensConfiguration",
         {{"ConfigId", "c"}},
         {{"s3:GetStorageLensConfiguration", "arn:aws:s3:us-east-1:000000000000:storage-lens/c"}}},
        {"ListStorageLensGroups", json::object(), {{"s3:ListStorageLensGroups", "*"}}},
        {"ListAccessGrantsInstances", json::object(), {{"s3:ListAccessGrantsInstances", "*"}}},
        {"ListAccessGrantsLocations", json::object(), {{"s3:ListAccessGrantsLocations", grants}}},
        {"GetAccessGrant",
         {{"AccessGrantId", "g1"}},
         {{"s3:GetAccessGrant", grants + "/grant/g1"}}},
        {"CreateAccessGrantsLocation",
         {{"IAMRoleArn", role}, {"LocationScope", "s3://"}},
         {{"s3:CreateAccessGrantsLocation", grants}, {"iam:PassRole", role}}},
        {"GetDataAccess", {{"Target", "s3://b/"}}, {{"s3:GetDataAccess", grants}}},
        // What else an operation needs comes with that operation alone, and only when its
        // input holds what it needs it for.
        {"CreateAccessGrantsLocation",
         {{"LocationScope", "s3://"}},
         {{"s3:CreateAccessGrantsLocation", grants}}},
        {"UpdateAccessGrantsLocation",
         {{"AccessGrantsLocationId", "l1"}, {"IAMRoleArn", role}},
         {{"s3:UpdateAccessGrantsLocation", grants + "/location/l1"}, {"iam:PassRole", role}}},
        {"UpdateAccessGrantsLocation",
         {{"AccessGrantsLocationId", "l1"}},
         {{"s3:UpdateAccessGrantsLocation", grants + "/location/l1"}}},
        {"ListAccessGrantsInstances",
         {{"AccessGrantId", "g1"}},
         {{"s3:ListAccessGrantsInstances", grants + "/grant/g1"}}},
        {"CreateJob", {{"Priority", 1}}, {{"s3:CreateJob", "*"}}},
        {"CreateStorageLensGroup",
         {{"StorageLensGroup", {{"Name", "g"}}}},
         {{"s3:CreateStorageLensGroup", group}}},
        {"UpdateStorageLensGroup",
         {{"Name", "g"}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}},
         {{"s3:UpdateStorageLensGroup", group}}},
        {"CreateBucket", {{"Bucket", "b"}}, {{"s3:CreateBucket", "*"}}},
        {"CreateAccessPointForObjectLambda",
         {{"Name", "olap"}, {"Bucket", "b"}},
         {{"s3:CreateAccessPointForObjectLambda", olap}}},
        // A name of the S3 on Outposts endpoint API by the access points' rule.
        {"CreateEndpoint", {{"OutpostId", "op"}}, {{"s3:CreateEndpoint", "*"}}},
        // The account public access block by the actions that IAM policies name.
        {"PutPublicAccessBlock", json::object(), {{"s3:PutAccountPublicAccessBlock", "*"}}},
        {"DeletePublicAccessBlock", json::object(), {{"s3:PutAccountPublicAccessBlock", "*"}}},
        {"GetPublicAccessBlock", json::object(), {{"s3:GetAccountPublicAccessBlock", "*"}}},
    };
    for (const auto& [operation, input, targets] : cases) {
        SCOPED_TRACE(std::string(operation) + " " + input.dump());
        EXPECT_EQ(targets_of(operation, input), targets);
    }
}

TEST(S3ControlTargets, TheInputMustNameTheAccount) {
    // The null stands for an input without the member, since it is not written into the input
    // below. The others are a different account, a number and an empty text, so finding the member
    // is not enough: its text has to match.
    for (const json& account : {json(nullptr), json("111111111111"), json(0), json("")}) {
        SCOPED_TRACE(account.dump());
        json input = {{"Name", "ap"}};
        if (!account.is_null()) input["AccountId"] = account;
        // The operation and "Name" are ones that yield a target when the account matches, which
        // leaves the account as the reason for the refusal.
        auto refusal = test_support::error_of(
            [&] { operation_targets("GetAccessPoint", input, kRegion, kAccount); });
        EXPECT_EQ(refusal.status, 403);
        EXPECT_EQ(refusal.message, "Account header does not match");
    }
}

// A verified caller of the account counts for CreateBucket but not for GetPublicAccessBlock, which
// is refused with the same headers. CreateBucket is refused as well when the account header is
// there but names 111111111111.
TEST(S3ControlTargets, TheAccountHeaderOrACreateBucketByACallerOfTheAccount) {
    const std::map<std::string, std::string> own = {{"x-amz-account-id", "000000000000"}};
    const std::map<std::string, std::string> foreign = {{"x-amz-account-id", "111111111111"}};
    const std::map<std::string, std::string> caller = {
        {"x-quoravin-verified-arn", "arn:aws:iam::000000000000:user/u"}};
    const std::map<std::string, std::string> other_caller = {
        {"x-quoravin-verified-arn", "arn:aws:iam::111111111111:user/u"}};
    // Splits at ":" into four fields, with the account digits as the fourth. There is no fifth
    // field to compare, so the caller is refused although the digits are the right ones.
    const std::map<std::string, std::string> short_arn = {
        {"x-quoravin-verified-arn", "arn:aws:iam:000000000000"}};
    struct Case {
        std::string_view operation;
        std::map<std::string, std::string> headers;
        bool passes;
    };
    const Case cases[] = {
        {"GetPublicAccessBlock", own, true}, {"GetPublicAccessBlock", foreign, false},
        {"GetPublicAccessBlock", {}, false}, {"GetPublicAccessBlock", caller, false},
        {"CreateBucket", caller, true},      {"CreateBucket", other_caller, false},
        {"CreateBucket", short_arn, false},  {"CreateBucket", {}, false},
        {"CreateBucket", foreign, false},
    };
    for (const auto& [operation, headers, passes] : cases) {
        SCOPED_TRACE(std::string(operation) + " " + json(headers).dump());
        // Method and path are the same for all cases. The operation reaches the check as its own
        // argument, so the cases differ only in that argument and in the headers.
        auto request = test_support::family_request("s3", "GET", "/v20180820/x", headers);
        if (passes) {
            EXPECT_NO_THROW(check_account_header(request, operation, kAccount));
        } else {
            auto refusal =
                test_support::error_of([&] { check_account_header(request, operation, kAccount); });
            EXPECT_EQ(refusal.code, "AccessDenied");
            EXPECT_EQ(refusal.message, "Account header does not match");
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::s3control
