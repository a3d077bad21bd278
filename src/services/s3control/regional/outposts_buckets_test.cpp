/*
 * Drives Outposts buckets through the fixture's S3 Control and S3 services and checks the two
 * halves each one has: a record under its ARN and a marked backing bucket in S3. bucket_call runs
 * an operation by name, and outcome turns a call into "ok" or one string of status, code and
 * message, so tables of cases compare plain text. Refused calls are followed by a look at both
 * stores, since a leftover in either half would break later calls. The XML renderer is tested
 * alone at the start, because the stored documents depend on its exact output.
 */
#include <gtest/gtest.h>

#include <regex>

#include "routes/s3control/requests.hpp"
#include "routes/s3control/table.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/outposts_storage.hpp"
#include "services/s3/state.hpp"
#include "services/s3control/regional/configuration_xml.hpp"
#include "services/s3control/regional/outposts_storage.hpp"
#include "test_support/s3control_outposts_fixture.hpp"

namespace quoravin::services::s3control {
namespace {

using nlohmann::json;
using testing::outposts_fixture_outpost;
using testing::outposts_fixture_shared;

// The ARN made from region us-east-1, account 000000000000, the fixture's Outpost and the name
// my-bucket. create_bucket() without a name returns it, so a test can ask for the bucket before it
// exists and after it is gone.
constexpr const char* outposts_bucket_arn =
    "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0/bucket/my-bucket";

// An array has no element of its own unless it is a TagSet: "Rules" with two items gives two Rule
// elements side by side, and "Tags" gives Tag elements. Only &, < and > are escaped; quotes pass
// through.
TEST(OutpostsConfigurationXml, RendersElementsInKeyOrderWithThreeEscapes) {
    struct Case {
        std::string name;
        json value;
        std::string expected;
    };
    // The additional brace level round a single tag matters: it makes TagSet an array of one
    // object. An empty TagSet keeps its element while empty Rules render as nothing, and null
    // becomes the text null. In the last case the keys come out as B, a, b, because nlohmann::json
    // sorts object keys by byte and upper case precedes lower case.
    const std::vector<Case> cases = {
        {"Tagging",
         {{"TagSet", {{{"Key", "a"}, {"Value", "1 < 2"}}}}},
         "<Tagging><TagSet><Tag><Key>a</Key><Value>1 &lt; 2</Value></Tag></TagSet></Tagging>"},
        {"LifecycleConfiguration",
         {{"Rules",
           {{{"ID", "r1"}, {"Status", "Enabled"}}, {{"ID", "r2"}, {"Status", "Disabled"}}}}},
         "<LifecycleConfiguration><Rule><ID>r1</ID><Status>Enabled</Status></Rule><Rule><ID>r2</"
         "ID><Status>Disabled</Status></Rule></LifecycleConfiguration>"},
        {"Filter",
         {{"Tags", {{{"Key", "k"}, {"Value", "v"}}, {{"Key", "j"}, {"Value", "w"}}}}},
         "<Filter><Tag><Key>k</Key><Value>v</Value></Tag><Tag><Key>j</Key><Value>w</Value></Tag>"
         "</Filter>"},
        {"Tagging", {{"TagSet", json::array()}}, "<Tagging><TagSet></TagSet></Tagging>"},
        {"Rules", json::array(), ""},
        {"LifecycleConfiguration", json(), "<LifecycleConfiguration>null</LifecycleConfiguration>"},
        {"V", "a&b<c>d\"e'f", "<V>a&amp;b&lt;c&gt;d\"e'f</V>"},
        {"O", {{"b", 2}, {"a", true}, {"B", 1.5}}, "<O><B>1.5</B><a>true</a><b>2</b></O>"},
    };
    // Printing the value on failure tells which case broke, as they share one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(regional::configuration_xml::node(c.name, c.value), c.expected) << c.value;
    }
}

using OutpostsBuckets = testing::OutpostsFixture;

// Creation at the storage level can be repeated for the same ARN, which lets an interrupted
// CreateBucket be run again. The ARN kept in the settings is what tells the rightful bucket from
// one that merely has the same name.
TEST_F(OutpostsBuckets, MarkedBackingBucketIsMadeOnceForItsArn) {
    const std::string arn = outposts_bucket_arn;
    // The name is computed from the ARN alone, so it can be found again without a record. It has 9
    // characters of prefix and 40 hex digits, 49 in all, within the 63 that S3 allows.
    const auto name = regional::backing_bucket_name(arn);
    EXPECT_TRUE(std::regex_match(name, std::regex("outposts-[0-9a-f]{40}"))) << name;
    s3::S3OutpostsStorage(s3).create_marked_bucket(name, "us-east-1", arn, 4096);
    const auto first = s3->bucket(name);
    // The copy into a std::map compares the whole set of settings at once, so an additional or
    // missing mark fails too. The capacity is kept as text: 4096 becomes "4096".
    EXPECT_EQ((std::map<std::string, std::string>(first->settings.begin(), first->settings.end())),
              (std::map<std::string, std::string>{{"x-quoravin-outposts-arn", arn},
                                                  {"x-quoravin-outposts-capacity", "4096"},
                                                  {"x-quoravin-owner-account", "000000000000"}}));
    // A bucket without marks, to show that creation does not take over one that already exists.
    s3->bucket_settings().create_bucket_with_acl("ordinary", "us-east-1", std::nullopt);
    struct Case {
        std::string bucket, arn, expected;
    };
    // The same name with the same ARN is a harmless repeat. A different ARN for a marked bucket
    // and any ARN for an unmarked one are refused alike, with 403.
    const std::vector<Case> cases = {
        {name, arn, "ok"},
        {name, arn + "x", "403 AccessDenied: Access denied"},
        {"ordinary", arn, "403 AccessDenied: Access denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] {
                      s3::S3OutpostsStorage(s3).create_marked_bucket(c.bucket, "us-east-1", c.arn,
                                                                     4096);
                  }),
                  c.expected)
            << c.bucket << " " << c.arn;
    }
    // Neither the accepted repeat nor the refusals may change the bucket first made.
    EXPECT_EQ(s3->bucket(name), first);
    // The refusal has to come before any mark is written, or a second try would find the ordinary
    // bucket marked and accept it.
    EXPECT_FALSE(s3->bucket("ordinary")->settings.contains("x-quoravin-outposts-arn"));
}

// Follows one bucket through its whole life and compares the record side with the S3 side after
// each step.
TEST_F(OutpostsBuckets, CreateGetListAndDeleteThroughTheirBackingBucket) {
    const auto created = bucket_call(
        "CreateBucket",
        {{"Bucket", "my-bucket"}, {"OutpostId", outposts_fixture_outpost}, {"ACL", "private"}});
    EXPECT_EQ(created, (json{{"BucketArn", outposts_bucket_arn}, {"Location", "/my-bucket"}}));
    const auto backing = this->backing(outposts_bucket_arn);
    // The name the record holds must equal the computed one; otherwise a retry would look for a
    // different bucket than the one in use.
    EXPECT_EQ(backing, regional::backing_bucket_name(outposts_bucket_arn));
    EXPECT_EQ(s3->bucket(backing)->settings.at("x-quoravin-outposts-arn"), outposts_bucket_arn);
    const auto got = bucket_call("GetBucket", {{"Bucket", outposts_bucket_arn}});
    EXPECT_EQ(got.at("Bucket"), "my-bucket");
    EXPECT_EQ(got.at("PublicAccessBlockEnabled"), true);
    const auto listed =
        routes::s3control::answer(control->components(), "ListRegionalBuckets", json::object(),
                                  "us-east-1")["RegionalBucketList"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("BucketArn"), outposts_bucket_arn);
    // The storage would accept this repeat for the same ARN, but the record exists as well, so the
    // caller gets a 409. With the backing bucket alone the call would complete instead.
    EXPECT_EQ(outcome([&] { return create_bucket(); }),
              "409 BucketAlreadyOwnedByYou: Outposts bucket already exists");

    // An object keeps the bucket; once it is gone the bucket goes, both halves.
    s3->objects().put_object(backing, "k", "body", {}, {});
    EXPECT_EQ(outcome([&] {
                  return bucket_call("DeleteBucket", {{"Bucket", outposts_bucket_arn}});
              }),
              "409 BucketNotEmpty: The bucket is not empty");
    // A refused delete must keep the record; without it no ARN would lead to the backing bucket
    // and the object still in it.
    EXPECT_TRUE(control->outposts().bucket_record(outposts_bucket_arn));
    // Versioning was never turned on for this bucket, so a delete without a version id removes the
    // object outright and leaves no older version or delete marker to keep the bucket non-empty.
    s3->objects().delete_object(backing, "k", std::nullopt);
    EXPECT_EQ(bucket_call("DeleteBucket", {{"Bucket", outposts_bucket_arn}}), json::object());
    EXPECT_FALSE(control->outposts().bucket_record(outposts_bucket_arn));
    EXPECT_EQ(outcome([&] { return s3->bucket(backing); }),
              "404 NoSuchBucket: The specified bucket does not exist");
    // With both halves gone the name is free again, and creating it yields the same ARN as before.
    EXPECT_EQ(create_bucket(), outposts_bucket_arn);
}

// Each refused input must be turned down before either half is written, so the stores are checked
// once after the whole table.
TEST_F(OutpostsBuckets, BadInputStoresNothing) {
    // Starts from valid input and lays the case's members over it, so a refusal can be put down to
    // the one member that differs.
    const auto create = [&](json extra) {
        json input{{"Bucket", "my-bucket"}, {"OutpostId", outposts_fixture_outpost}};
        if (extra.is_object()) input.update(extra);
        return outcome([&] { return bucket_call("CreateBucket", input); });
    };
    const std::string bad_name = "400 InvalidRequest: Invalid regional resource name";
    const std::string no_lock =
        "501 NotImplemented: Outposts buckets support private ownership only; no Object Lock";
    struct Case {
        json extra;
        std::string expected;
    };
    // The names break one rule each: two characters are too few, a hyphen may not begin or end the
    // name, upper case is not allowed and the first character must be a letter.
    // ObjectLockEnabledForBucket is refused even when false, so its presence counts and not its
    // value. An Outpost that is configured but shared gives 403, an unknown one 404.
    const std::vector<Case> cases = {
        {{{"Bucket", "ab"}}, bad_name},
        {{{"Bucket", "-bucket"}}, bad_name},
        {{{"Bucket", "bucket-"}}, bad_name},
        {{{"Bucket", "Bucket"}}, bad_name},
        {{{"Bucket", "1bucket"}}, bad_name},
        {{{"GrantRead", "id=1"}}, no_lock},
        {{{"ObjectLockEnabledForBucket", false}}, no_lock},
        {{{"ACL", "public-read"}}, no_lock},
        {{{"CreateBucketConfiguration", {{"LocationConstraint", "eu-west-1"}}}},
         "400 InvalidRequest: Bucket location constraint does not match Outpost"},
        {{{"OutpostId", outposts_fixture_shared}}, "403 AccessDenied: Access denied"},
        {{{"OutpostId", "op-0000000000000000f"}},
         "404 ResourceNotFoundException: Outpost is not configured"},
    };
    for (const auto& c : cases) EXPECT_EQ(create(c.extra), c.expected) << c.extra;
    // Both halves are looked at, as a backing bucket without its record would not show in the
    // regional member.
    EXPECT_TRUE(control->snapshot()->operator[](Member::regional).empty());
    EXPECT_TRUE(s3->buckets().empty());
    // Three characters are enough: b12 passes where ab failed, and digits are fine after the first
    // letter.
    EXPECT_EQ(create({{"Bucket", "b12"}}), "ok");

    const auto arn = create_bucket();
    struct Addressed {
        json bucket;
        std::string region, expected;
    };
    // The bucket exists by now, so the bare name fails for its form and not for being unknown. The
    // region inside the ARN must equal that of the call. Adding x gives a well-formed ARN with no
    // record, hence 404, and a null Bucket counts as missing.
    const std::vector<Addressed> addressed = {
        {"my-bucket", "us-east-1",
         "400 InvalidRequest: This S3 Control operation requires an Outposts bucket ARN"},
        {arn, "eu-west-1", "400 InvalidRequest: Bucket ARN region mismatch"},
        {arn + "x", "us-east-1", "404 NoSuchBucket: Outposts bucket does not exist"},
        {json(), "us-east-1", "400 InvalidRequest: Missing Bucket"},
    };
    for (const auto& c : addressed) {
        EXPECT_EQ(outcome([&] {
                      return bucket_call("GetBucket", {{"Bucket", c.bucket}}, c.region);
                  }),
                  c.expected)
            << c.bucket;
    }
}

// The policy is the one document here that stays out of the backing bucket: it lives in the record
// under "Policy".
TEST_F(OutpostsBuckets, PoliciesAreKeptInTheRecordAndNeverPublic) {
    const auto arn = create_bucket();
    const auto policy = [&](const std::string& principal) {
        // A wildcard principal is written as the bare string "*", any other as an object under
        // "AWS", the two forms policy documents use.
        return json{{"Version", "2012-10-17"},
                    {"Statement",
                     {{{"Effect", "Allow"},
                       {"Principal", principal == "*" ? json("*") : json{{"AWS", principal}}},
                       {"Action", "s3-outposts:GetObject"},
                       {"Resource", arn + "/object/*"}}}}}
            .dump();
    };
    EXPECT_EQ(outcome([&] {
                  return bucket_call("GetBucketPolicy", {{"Bucket", arn}});
              }),
              "404 NoSuchBucketPolicy: Bucket policy does not exist");
    EXPECT_EQ(outcome([&] {
                  return bucket_call("PutBucketPolicy", {{"Bucket", arn}, {"Policy", policy("*")}});
              }),
              "403 AccessDenied: Access denied");
    const auto allowed = policy("arn:aws:iam::000000000000:root");
    bucket_call("PutBucketPolicy", {{"Bucket", arn}, {"Policy", allowed}});
    // The answer is the text that was sent, character for character, and not a policy parsed and
    // written anew.
    EXPECT_EQ(bucket_call("GetBucketPolicy", {{"Bucket", arn}}), (json{{"Policy", allowed}}));
    EXPECT_EQ(bucket_call("DeleteBucketPolicy", {{"Bucket", arn}}), json::object());
    // A second delete finds nothing and still succeeds, so a client may repeat it.
    EXPECT_EQ(bucket_call("DeleteBucketPolicy", {{"Bucket", arn}}), json::object());
    // The member itself must go; a leftover empty value would make the next Get answer with a
    // policy instead of 404.
    EXPECT_FALSE(control->outposts().bucket_record(arn)->contains("Policy"));
}

// Creation spans two stores with no common commit. A failed save is undone by removing the backing
// bucket, while a crash leaves one behind for the next call to pick up.
TEST_F(OutpostsBuckets, AFailedRecordSaveRemovesTheBackingBucketAndARetryCompletes) {
    // The fault serves one time only: the first create fails on it and the same call repeated
    // below succeeds.
    files->fail_next(test_support::FailingLogFiles::Fault::full_disk);
    EXPECT_NE(outcome([&] { return create_bucket(); }), "ok");
    EXPECT_TRUE(s3->buckets().empty());
    EXPECT_FALSE(control->outposts().bucket_record(outposts_bucket_arn));
    EXPECT_EQ(create_bucket(), outposts_bucket_arn);

    // A backing bucket left by a crash between the two halves is found again and completed.
    s3->bucket_settings().delete_bucket(backing(outposts_bucket_arn));
    const auto other =
        regional::outpost_arn("us-east-1", "000000000000", outposts_fixture_outpost, "other");
    // Makes the backing half alone, under the name and mark that CreateBucket would use, which is
    // the state a crash before the record's save leaves.
    s3::S3OutpostsStorage(s3).create_marked_bucket(regional::backing_bucket_name(other),
                                                   "us-east-1", other, 1);
    EXPECT_EQ(create_bucket("other"), other);
    EXPECT_EQ(backing(other), regional::backing_bucket_name(other));
}

// An access point depends on the bucket, on the Outpost's endpoint and on its VPC, so the test
// adds these in order and shows the refusal at each stage.
TEST_F(OutpostsBuckets, AccessPointsNeedTheOutpostsVpcAndBlockedPublicAccess) {
    const auto arn = create_bucket();
    const auto create = [&](json extra) {
        json input{{"Bucket", arn}, {"Name", "ap1"}, {"VpcConfiguration", {{"VpcId", "vpc-1"}}}};
        // Calling create({}) passes a null json, and update throws on anything but an object, so
        // null stands for no changes.
        if (extra.is_object()) input.update(extra);
        return outcome([&] {
            return control->outposts().create_access_point(
                routes::s3control::decoded<CreateOutpostsAccessPoint>(input), "us-east-1");
        });
    };
    // The input is valid, yet without an endpoint there is nothing reachable to serve the access
    // point.
    EXPECT_EQ(create({}),
              "501 NotImplemented: A configured reachable local regional provider is required");
    create_endpoint();
    const std::string blocked =
        "400 InvalidRequest: Local Outposts access points require public access blocked";
    struct Case {
        json extra;
        std::string expected;
    };
    // One false flag is enough to refuse, and so is a missing one: the second blocked case leaves
    // out RestrictPublicBuckets. Leaving out the whole configuration is accepted, as the plain
    // input shows further down.
    const std::vector<Case> cases = {
        {{{"VpcConfiguration", {{"VpcId", "vpc-2"}}}},
         "400 InvalidRequest: Outposts AP requires configured VPC"},
        {{{"VpcConfiguration", json::object()}}, "400 InvalidRequest: Missing VpcId"},
        {{{"PublicAccessBlockConfiguration",
           {{"BlockPublicAcls", false},
            {"IgnorePublicAcls", true},
            {"BlockPublicPolicy", true},
            {"RestrictPublicBuckets", true}}}},
         blocked},
        {{{"PublicAccessBlockConfiguration",
           {{"BlockPublicAcls", true}, {"IgnorePublicAcls", true}, {"BlockPublicPolicy", true}}}},
         blocked},
        {{{"BucketAccountId", "111122223333"}}, "403 AccessDenied: Access denied"},
        {{{"OutpostId", outposts_fixture_shared}}, "403 AccessDenied: Access denied"},
        {{{"Name", "Ap1"}}, "400 InvalidRequest: Invalid regional resource name"},
        {{{"Bucket", arn + "x"}}, "404 NoSuchBucket: Outposts bucket does not exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(create(c.extra), c.expected) << c.extra;
    EXPECT_TRUE(control->snapshot()->operator[](Member::access_points).empty());
    // Goes round the helper, which fixes the region to us-east-1, to send a valid bucket ARN from
    // another region.
    EXPECT_EQ(
        outcome([&] {
            return control->outposts().create_access_point(
                routes::s3control::decoded<CreateOutpostsAccessPoint>(
                    {{"Bucket", arn}, {"Name", "ap1"}, {"VpcConfiguration", {{"VpcId", "vpc-1"}}}}),
                "eu-west-1");
        }),
        "400 InvalidRequest: Outposts AP region mismatch");

    // A number as OutpostId does not stop the call, unlike the string naming another Outpost
    // above; the stored ARN takes its Outpost from the bucket.
    EXPECT_EQ(create({{"OutpostId", 7}}), "ok");
    // The key is region and name, so a name has to be unique only within its region.
    const auto* stored = control->snapshot()->find(Member::access_points, "us-east-1/ap1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->at("AccessPointArn"),
              "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0/"
              "accesspoint/ap1");
    EXPECT_TRUE(std::regex_match(stored->at("Alias").get<std::string>(),
                                 std::regex("ap1-[0-9a-f]{32}-s3alias")));
    // The record points at the backing bucket, not at the ARN the client sent. The listing below
    // filters by ARN and still finds it, so the filter has to be translated first.
    EXPECT_EQ(stored->at("Bucket"), backing(arn));
    EXPECT_EQ(create({}), "409 AccessPointAlreadyExists: Access point already exists");
    AwsRequest in_region;
    in_region.region = models::region::Region("us-east-1");
    const auto listed = routes::s3control::execute_request(
        *control, in_region, "ListAccessPoints",
        {{"AccountId", "000000000000"}, {"Bucket", arn}})["AccessPointList"];
    EXPECT_EQ(listed.size(), 1u);
    // The bucket holds no objects here; the access point alone keeps it. The code is the same as
    // for leftover objects and only the message tells them apart.
    EXPECT_EQ(outcome([&] {
                  return bucket_call("DeleteBucket", {{"Bucket", arn}});
              }),
              "409 BucketNotEmpty: Delete Outposts access points before deleting the bucket");
}

}  // namespace
}  // namespace quoravin::services::s3control
