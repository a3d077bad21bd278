#include "models/s3control/arns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quoravin::models::s3control {
namespace {

constexpr const char* account = "123456789012";

// Each builder's text as clients and stored records hold it.
TEST(S3ControlArns, NameEachResourceAsStored) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {bucket_arn("pics"), "arn:aws:s3:::pics"},
        {object_arn("pics", "a/b.txt"), "arn:aws:s3:::pics/a/b.txt"},
        {access_point_arn("us-east-1", account, "ap"),
         "arn:aws:s3:us-east-1:123456789012:accesspoint/ap"},
        {object_lambda_access_point_arn("us-east-1", account, "ol"),
         "arn:aws:s3-object-lambda:us-east-1:123456789012:accesspoint/ol"},
        {multi_region_access_point_arn(account, "m1.mrap"),
         "arn:aws:s3::123456789012:accesspoint/m1.mrap"},
        {multi_region_request_arn("us-west-2", account, "r1"),
         "arn:aws:s3:us-west-2:123456789012:async-request/mrap/r1"},
        {job_arn("eu-west-1", account, "j1"), "arn:aws:s3:eu-west-1:123456789012:job/j1"},
        {storage_lens_arn("us-east-1", account, "c1"),
         "arn:aws:s3:us-east-1:123456789012:storage-lens/c1"},
        {storage_lens_group_arn("us-east-1", account, "g1"),
         "arn:aws:s3:us-east-1:123456789012:storage-lens-group/g1"},
        {access_grants_instance_arn("us-east-1", account),
         "arn:aws:s3:us-east-1:123456789012:access-grants/default"},
        {outposts_arn("us-east-1", account, "outpost/op-1/bucket/b"),
         "arn:aws:s3-outposts:us-east-1:123456789012:outpost/op-1/bucket/b"},
        {outpost_arn("us-east-1", account, "op-1"),
         "arn:aws:outposts:us-east-1:123456789012:outpost/op-1"},
        {iam_account_arn(account), "arn:aws:iam::123456789012"},
        // The prefixes that checks of a given ARN compare with.
        {std::string(bucket_arn_prefix()), "arn:aws:s3:::"},
        {std::string(s3_arn_prefix()), "arn:aws:s3:"},
        {std::string(multi_region_arn_prefix()), "arn:aws:s3::"},
        {std::string(outposts_arn_prefix()), "arn:aws:s3-outposts:"},
        {service_arn_prefix("lambda"), "arn:aws:lambda:"},
        {std::string(identity_center_instance_prefix()), "arn:aws:sso:::instance/ssoins-"},
    };
    for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

}  // namespace
}  // namespace quoravin::models::s3control
