/*
 * Runs regional_targets against a small fixed setting of one Outpost, one MRAP and a few access
 * points, and compares the outcome with expected texts. The helper builds the configuration, the
 * published state and the MRAP lookup anew on each call and flattens the targets into one line, so
 * a row states actions, resources and their order together. The second test builds its own state
 * to show how the request's region limits the access point lookup.
 */
#include "routes/s3control/regional_targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravin::routes::s3control {
namespace {

namespace resolution = services::s3control::resolution;

using models::s3control::Member;
using nlohmann::json;

constexpr std::string_view kAccount = "000000000000";
// The Outpost id and region agree with the configuration set up in line(), from which the ARN
// expected of CreateBucket is composed.
constexpr std::string_view kBucketArn =
    "arn:aws:s3-outposts:us-west-2:000000000000:outpost/op-0123456789abcdef0/bucket/b1";
// Stored in the access point's record and returned from there, not composed from the name ap1.
constexpr std::string_view kPointArn =
    "arn:aws:s3-outposts:us-west-2:000000000000:outpost/op-0123456789abcdef0/accesspoint/ap1";
// Does not contain the name m1, so the rows that ask for m1 pass only if the name went through the
// lookup.
constexpr std::string_view kMrapArn =
    "arn:aws:s3::000000000000:accesspoint/0123456789abcdef0123456789abcdef.mrap";

// The targets as "action resource; ..." or "none".
std::string line(std::string_view operation, const json& input) {
    // CreateBucket looks its "OutpostId" up here. The id op-9 is left out on purpose of the rows
    // that expect an ARN with an empty region.
    models::config::LocalRegionalConfig config;
    config.outposts["op-0123456789abcdef0"].region = "us-west-2";
    models::s3control::ControlState state;
    // A general access point of the same name first in key order, then the Outposts one.
    auto& points = state[Member::access_points];
    // Carries no "OutpostId" and so is no Outposts access point. A lookup that stopped at the
    // first record named ap1 would miss the one under "b".
    points.insert_or_assign("a",
                            models::s3control::record({{"Name", "ap1"}, {"Region", "us-west-2"}}));
    points.insert_or_assign("b", models::s3control::record({{"Name", "ap1"},
                                                            {"Region", "us-west-2"},
                                                            {"OutpostId", "op-0123456789abcdef0"},
                                                            {"AccessPointArn", kPointArn}}));
    // Knows the MRAP by its name and by its ARN. For other names it returns nothing, and the
    // resource is then expected to be "*".
    const MrapArn arn = [](const std::string& name) -> std::optional<std::string> {
        if (name == "m1" || name == kMrapArn) return std::string(kMrapArn);
        if (name == "no-arn") return std::nullopt;
        return std::nullopt;
    };
    // The member "bare" is a switch for this helper alone: together with CreateBucket it passes a
    // null configuration. regional_targets itself does not read it.
    const auto targets = regional_targets(
        operation, input, "us-west-2", kAccount,
        operation == "CreateBucket" && input.contains("bare") ? nullptr : &config,
        resolution::Index(std::make_shared<const models::s3control::ControlState>(state),
                          std::string(kAccount)),
        arn);
    // Keeps "no rule applied" apart from an empty list of targets, which would come out as an
    // empty text.
    if (!targets) return "none";
    std::string out;
    // The separator follows the last target too, so the expected texts end in "; ".
    for (const auto& target : *targets) out += target.action + " " + target.resource + "; ";
    return out;
}

// The rows follow the order of the rules and include near misses. With "Name" ap2, which is not
// stored, and an Outposts "Bucket", CreateAccessPoint gives the new access point and the bucket,
// GetAccessPoint gives the bucket alone, and GetAccessPoint without the bucket gives "none".
TEST(RegionalPermissionTargets, FollowTheFirstRuleThatApplies) {
    const std::string bucket(kBucketArn);
    const std::string point(kPointArn);
    const std::string mrap(kMrapArn);
    // The bucket ARN up to "/bucket/", from which the ARN of the new access point ap2 is expected
    // to be built.
    const std::string outpost =
        "arn:aws:s3-outposts:us-west-2:000000000000:outpost/op-0123456789abcdef0";
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"ListRegionalBuckets", json::object(), "s3-outposts:ListRegionalBuckets *; "},
        {"ListAccessPoints", {{"OutpostId", "op-1"}}, "s3-outposts:ListAccessPoints *; "},
        {"ListAccessPoints", {{"Bucket", bucket}}, "s3-outposts:ListAccessPoints *; "},
        {"ListAccessPoints", {{"Bucket", "plain"}}, "none"},
        // An MRAP by name, nested name, "Mrap"; missing MRAP; no name but a token; nothing.
        {"GetMultiRegionAccessPoint",
         {{"Name", "m1"}},
         "s3:GetMultiRegionAccessPoint " + mrap + "; "},
        {"CreateMultiRegionAccessPoint",
         {{"Details", {{"Name", "m1"}}}},
         "s3:CreateMultiRegionAccessPoint " + mrap + "; "},
        {"GetMultiRegionAccessPointRoutes",
         {{"Mrap", mrap}},
         "s3:GetMultiRegionAccessPointRoutes " + mrap + "; "},
        {"GetMultiRegionAccessPoint", {{"Name", "gone"}}, "s3:GetMultiRegionAccessPoint *; "},
        {"GetMultiRegionAccessPoint",
         {{"Name", 7}, {"Mrap", "no-arn"}},
         "s3:GetMultiRegionAccessPoint *; "},
        {"DescribeMultiRegionAccessPointOperation",
         {{"RequestTokenARN", "arn:aws:s3:us-west-2:000000000000:async-request/mrap/x"}},
         "s3:DescribeMultiRegionAccessPointOperation "
         "arn:aws:s3:us-west-2:000000000000:async-request/mrap/x; "},
        {"ListMultiRegionAccessPoints", json::object(), "s3:ListMultiRegionAccessPoints *; "},
        // CreateBucket on a configured Outpost, an unknown one, without any configuration.
        {"CreateBucket",
         {{"OutpostId", "op-0123456789abcdef0"}, {"Bucket", "b1"}},
         "s3-outposts:CreateBucket " + bucket + "; "},
        {"CreateBucket",
         {{"OutpostId", "op-9"}, {"Bucket", "b1"}},
         "s3-outposts:CreateBucket arn:aws:s3-outposts::000000000000:outpost/op-9/bucket/b1; "},
        {"CreateBucket",
         {{"OutpostId", "op-0123456789abcdef0"}, {"Bucket", "b1"}, {"bare", true}},
         "s3-outposts:CreateBucket arn:aws:s3-outposts::000000000000:outpost/"
         "op-0123456789abcdef0/bucket/b1; "},
        {"CreateBucket", {{"Bucket", "b1"}}, "none"},
        // Outposts access points by name and ARN; the general one of that name is passed over.
        {"GetAccessPoint", {{"Name", "ap1"}}, "s3-outposts:GetAccessPoint " + point + "; "},
        {"DeleteAccessPointPolicy",
         {{"Name", point}},
         "s3-outposts:DeleteAccessPointPolicy " + point + "; "},
        {"CreateAccessPoint",
         {{"Name", "ap2"}, {"Bucket", bucket}},
         "s3-outposts:CreateAccessPoint " + outpost +
             "/accesspoint/ap2; "
             "s3-outposts:CreateAccessPoint " +
             bucket + "; "},
        {"GetAccessPoint",
         {{"Name", "ap2"}, {"Bucket", bucket}},
         "s3-outposts:GetAccessPoint " + bucket + "; "},
        {"GetAccessPoint", {{"Name", "ap2"}}, "none"},
        // Outposts buckets, renamed actions, the replication role.
        {"GetBucket", {{"Bucket", bucket}}, "s3-outposts:GetBucket " + bucket + "; "},
        {"DeleteBucketTagging",
         {{"Bucket", bucket}},
         "s3-outposts:PutBucketTagging " + bucket + "; "},
        {"DeleteBucketLifecycleConfiguration",
         {{"Bucket", bucket}},
         "s3-outposts:PutLifecycleConfiguration " + bucket + "; "},
        {"GetBucketReplication",
         {{"Bucket", bucket}},
         "s3-outposts:GetReplicationConfiguration " + bucket + "; "},
        {"PutBucketReplication",
         {{"Bucket", bucket},
          {"ReplicationConfiguration", {{"Role", "arn:aws:iam::000000000000:role/r"}}}},
         "s3-outposts:PutReplicationConfiguration " + bucket +
             "; iam:PassRole arn:aws:iam::000000000000:role/r; "},
        {"PutBucketReplication",
         {{"Bucket", bucket}, {"ReplicationConfiguration", {{"Role", 1}}}},
         "s3-outposts:PutReplicationConfiguration " + bucket + "; "},
        {"GetBucket", {{"Bucket", "general-bucket"}}, "none"},
        // 20 bytes is enough; 19 is not.
        {"GetBucket",
         {{"Bucket", "arn:aws:s3-outposts:"}},
         "s3-outposts:GetBucket arn:aws:s3-outposts:; "},
        {"GetBucket", {{"Bucket", "arn:aws:s3-outpostsX"}}, "none"},
        {"GetBucket", json::array(), "none"},
    };
    // The last row passes an array, so an input that is not an object has to end in "none" rather
    // than in an error.
    for (const auto& [operation, input, expected] : cases) {
        EXPECT_EQ(line(operation, input), expected) << operation << " " << input.dump();
    }
}

// Asks for one stored access point from two regions. The record's "Region" decides, eu-west-1, and
// not the us-west-2 inside its ARN: the request from us-west-2 finds nothing, and no later rule
// applies to it.
TEST(RegionalPermissionTargets, MatchOutpostsAccessPointsOfTheRequestRegionOnly) {
    models::s3control::ControlState state;
    state[Member::access_points].insert_or_assign(
        "b", models::s3control::record({{"Name", "ap1"},
                                        {"Region", "eu-west-1"},
                                        {"OutpostId", "op-1"},
                                        {"AccessPointArn", kPointArn}}));
    // The index gets a copy of the state made at this point, so the record has to be inserted
    // before.
    const resolution::Index indexed(std::make_shared<const models::s3control::ControlState>(state),
                                    std::string(kAccount));
    // A null configuration and an empty MRAP lookup are enough here, because GetAccessPoint takes
    // neither the CreateBucket rule nor the multi-region one.
    EXPECT_FALSE(regional_targets("GetAccessPoint", {{"Name", "ap1"}}, "us-west-2", kAccount,
                                  nullptr, indexed, {}));
    EXPECT_TRUE(regional_targets("GetAccessPoint", {{"Name", "ap1"}}, "eu-west-1", kAccount,
                                 nullptr, indexed, {}));
}

}  // namespace
}  // namespace quoravin::routes::s3control
