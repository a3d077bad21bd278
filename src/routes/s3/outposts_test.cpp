/*
 * Runs rewrite and authorization against the fixture's S3 and S3 Control, which hold one Outposts
 * bucket, its backing bucket and a general-purpose bucket called "plain". The first test compares
 * whole target lists; the second stores a bucket policy, then asks authorization about one key and
 * checks what it hands back. The "plain" bucket is the counterexample in both: neither function
 * may treat it as an Outposts resource.
 */
#include "routes/s3/outposts.hpp"

#include <gtest/gtest.h>

#include "services/s3/bucket_settings.hpp"
#include "test_support/s3control_outposts_fixture.hpp"
#include "test_support/request_line.hpp"

namespace quoravin::routes::s3::outposts {
namespace {

using nlohmann::json;
using Target = models::endpoint::PermissionTarget;

// `arn` names the Outposts bucket and `bucket` the S3 bucket behind it. SetUp looks up the second
// with the first, so that order is fixed.
class OutpostsFrontTargets : public services::s3control::testing::OutpostsFixture {
  protected:
    std::string arn, bucket;

    void SetUp() override {
        arn = create_bucket();
        bucket = backing(arn);
        s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
    }
};

TEST_F(OutpostsFrontTargets, BackingResourcesBecomeOutpostsResources) {
    const std::string access_point =
        "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0/accesspoint/ap1";
    struct Case {
        std::string label;
        Targets targets;
        std::optional<Targets> expected;
    };
    const std::vector<Case> cases = {
        {"object",
         {{"s3:GetObject", "arn:aws:s3:::" + bucket + "/a/b"}},
         Targets{{"s3-outposts:GetObject", arn + "/object/a/b"}}},
        {"bucket",
         {{"s3:ListBucket", "arn:aws:s3:::" + bucket}},
         Targets{{"s3-outposts:ListBucket", arn}}},
        {"general-purpose bucket", {{"s3:GetObject", "arn:aws:s3:::plain/k"}}, std::nullopt},
        {"missing bucket", {{"s3:GetObject", "arn:aws:s3:::missing/k"}}, std::nullopt},
        {"mixed",
         {{"s3:GetObject", "arn:aws:s3:::plain/k"},
          {"s3:PutObject", "arn:aws:s3:::" + bucket + "/k"}},
         Targets{{"s3:GetObject", "arn:aws:s3:::plain/k"},
                 {"s3-outposts:PutObject", arn + "/object/k"}}},
        {"access point",
         {{"s3:GetObject", access_point + "/object/k"}},
         Targets{{"s3-outposts:GetObject", access_point + "/object/k"}}},
        {"short Outposts prefix", {{"s3:GetObject", "arn:aws:s3-outposts"}}, std::nullopt},
    };
    // rewrite takes its targets by value, so the table's lists stay whole. In the "mixed" case one
    // rewritten target brings back the full list, with the plain target unchanged in its place.
    for (const auto& c : cases) EXPECT_EQ(rewrite(*control, c.targets), c.expected) << c.label;
}

TEST_F(OutpostsFrontTargets, OutpostsResourcesAreDecidedWithTheBucketPolicy) {
    const auto policy = json{{"Version", "2012-10-17"},
                             {"Statement",
                              {{{"Effect", "Allow"},
                                {"Principal", {{"AWS", "arn:aws:iam::000000000000:root"}}},
                                {"Action", "s3-outposts:GetObject"},
                                {"Resource", arn + "/object/*"}}}}}
                            .dump();
    // The policy must be stored before the decision below, which expects exactly one policy.
    bucket_call("PutBucketPolicy", {{"Bucket", arn}, {"Policy", policy}});
    auto call = test_support::request("GET /" + bucket + "/k");
    call.region = models::region::Region("us-east-1");
    const auto decided =
        authorization(*s3, *control, call, "s3-outposts:GetObject", arn + "/object/k");
    ASSERT_TRUE(decided);
    ASSERT_EQ(decided->policies.size(), 1u);
    EXPECT_EQ(decided->policies[0].source, arn + "/object/k");
    EXPECT_EQ(decided->context.at("aws:RequestedRegion"), std::vector<std::string>{"us-east-1"});
    EXPECT_FALSE(authorization(*s3, *control, call, "s3:GetObject", "arn:aws:s3:::plain/k"));
    // The "x" makes the ARN name a bucket that was not created: that is refused with an error,
    // while the plain S3 ARN above just gives an empty optional.
    EXPECT_EQ(outcome([&] {
                  return authorization(*s3, *control, call, "s3-outposts:GetObject",
                                       arn + "x/object/k");
              }),
              "501 NotImplemented: Operation is not supported");
}

}  // namespace
}  // namespace quoravin::routes::s3::outposts
