/*
 * Puts, reads and deletes the configuration documents of two Outposts buckets and compares the
 * client's view with what the backing buckets hold. SetUp builds everything replication needs: an
 * endpoint, both buckets, an access point on each and versioning. The last test uses the same
 * setup for copy requests, whose source header is rewritten from an access point ARN to a backing
 * bucket and checked against the target.
 */
#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "routes/s3/copy_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "test_support/request_line.hpp"
#include "test_support/s3_asking_adapter.hpp"
#include "test_support/s3control_outposts_fixture.hpp"

namespace quoravin::services::s3control {
namespace {

using nlohmann::json;

// Outposts buckets my-bucket and other with access points ap1 and ap2, both versioned.
class OutpostsConfigurations : public testing::OutpostsFixture {
  protected:
    // Filled in by SetUp: access_point (ap1) leads to arn, other_access_point (ap2) to other.
    std::string arn, other, access_point, other_access_point;
    std::shared_ptr<s3::testing::AskingAdapter> adapter =
        std::make_shared<s3::testing::AskingAdapter>();

    // The order matters: access points are refused until an endpoint exists, and each needs its
    // bucket first.
    void SetUp() override {
        // Access points resolve to the buckets of S3, as the installation wires them.
        control->with_buckets([this](const std::string& name) { return s3->bucket(name)->region; });
        s3->deliveries().with_delivery(adapter);
        create_endpoint();
        arn = create_bucket();
        other = create_bucket("other");
        access_point = create_access_point(arn);
        other_access_point = create_access_point(other, "ap2");
        // S3 replicates only between versioned buckets, so source and destination both have it
        // enabled.
        for (const auto& bucket : {arn, other}) {
            bucket_call("PutBucketVersioning",
                        {{"Bucket", bucket}, {"VersioningConfiguration", {{"Status", "Enabled"}}}});
        }
    }

    // One rule whose source is always ap1. The "Bucket" beside "Destination" names that source
    // access point, and only the destination and its storage class vary.
    json replication(const std::string& destination, const std::string& storage_class) const {
        return {{"Role", "arn:aws:iam::000000000000:role/replicator"},
                {"Rules",
                 {{{"ID", "r1"},
                   {"Status", "Enabled"},
                   {"Priority", 1},
                   {"Filter", {{"Prefix", "p/"}}},
                   {"DeleteMarkerReplication", {{"Status", "Disabled"}}},
                   {"Bucket", access_point},
                   {"Destination", {{"Bucket", destination}, {"StorageClass", storage_class}}}}}}};
    }
};

// Looks at both stored forms: the JSON through the Get, the S3 document through the backing
// bucket's own settings.
TEST_F(OutpostsConfigurations, ReplicationStoresTheRewriteAndAnswersTheConfigurationSent) {
    const auto sent = replication(other_access_point, "OUTPOSTS");
    ASSERT_EQ(outcome([&] {
                  return bucket_call("PutBucketReplication",
                                     {{"Bucket", arn}, {"ReplicationConfiguration", sent}});
              }),
              "ok");
    EXPECT_EQ(bucket_call("GetBucketReplication", {{"Bucket", arn}}),
              json({{"ReplicationConfiguration", sent}}));
    const auto stored = s3->bucket_settings().setting(backing(arn), "replication");
    // The client named ap2 as destination, but S3 must be given a bucket it knows, so the document
    // carries the backing bucket of other.
    EXPECT_NE(stored.find("<Bucket>arn:aws:s3:::" + backing(other) + "</Bucket>"),
              std::string::npos)
        << stored;
    // The two access points are kept in elements of their own, since the backing bucket names no
    // longer show which ones the client chose.
    EXPECT_NE(stored.find("<LocalSourceAccessPoint>" + access_point), std::string::npos);
    EXPECT_NE(stored.find("<LocalTargetAccessPoint>" + other_access_point), std::string::npos);
    // The OUTPOSTS class is dropped from the S3 form, while the Get above still answers with it.
    EXPECT_EQ(stored.find("StorageClass"), std::string::npos) << stored;

    // A refused Put leaves both forms as they were.
    EXPECT_EQ(outcome([&] {
                  // The destination is ap1, the rule's own source, so the data would go back into
                  // my-bucket.
                  return bucket_call(
                      "PutBucketReplication",
                      {{"Bucket", arn},
                       {"ReplicationConfiguration", replication(access_point, "OUTPOSTS")}});
              }),
              "400 InvalidRequest: Self replication is forbidden");
    EXPECT_EQ(s3->bucket_settings().setting(backing(arn), "replication"), stored);
    EXPECT_EQ(bucket_call("GetBucketReplication", {{"Bucket", arn}}),
              json({{"ReplicationConfiguration", sent}}));
    bucket_call("DeleteBucketReplication", {{"Bucket", arn}});
    // One delete takes away both forms, so the Get has no leftover JSON to answer with.
    EXPECT_EQ(outcome([&] {
                  return bucket_call("GetBucketReplication", {{"Bucket", arn}});
              }),
              "404 ReplicationConfigurationNotFoundError: The requested configuration does not "
              "exist");
}

TEST_F(OutpostsConfigurations, DocumentsRoundTripAndMissingOnesAnswer404) {
    // The value contains < and &, which the XML form has to escape. Getting it back unchanged
    // shows that the answer comes from the kept JSON; likewise Days must return as the number 30
    // and not as text.
    const json tagging = {{"TagSet", {{{"Key", "k"}, {"Value", "a<b&c"}}}}};
    const json lifecycle = {{"Rules",
                             {{{"ID", "r"},
                               {"Status", "Enabled"},
                               {"Filter", {{"Prefix", "logs/"}}},
                               {"Expiration", {{"Days", 30}}}}}}};
    bucket_call("PutBucketTagging", {{"Bucket", arn}, {"Tagging", tagging}});
    bucket_call("PutBucketLifecycleConfiguration",
                {{"Bucket", arn}, {"LifecycleConfiguration", lifecycle}});
    EXPECT_EQ(bucket_call("GetBucketTagging", {{"Bucket", arn}}), tagging);
    EXPECT_EQ(bucket_call("GetBucketLifecycleConfiguration", {{"Bucket", arn}}), lifecycle);
    EXPECT_EQ(bucket_call("GetBucketVersioning", {{"Bucket", arn}}), json({{"Status", "Enabled"}}));
    bucket_call("PutBucketVersioning",
                {{"Bucket", arn}, {"VersioningConfiguration", {{"Status", "Suspended"}}}});
    EXPECT_EQ(bucket_call("GetBucketVersioning", {{"Bucket", arn}}),
              json({{"Status", "Suspended"}}));
    // A new bucket, because arn has had versioning since SetUp and suspending it does not return
    // it to the unset state.
    const auto fresh = create_bucket("fresh");
    EXPECT_EQ(bucket_call("GetBucketVersioning", {{"Bucket", fresh}}), json::object());
    for (const auto& operation : {"DeleteBucketTagging", "DeleteBucketLifecycleConfiguration"}) {
        bucket_call(operation, {{"Bucket", arn}});
        bucket_call(operation, {{"Bucket", arn}});  // absent: no error
    }
    // Each kind of document has its own error code for being absent, with one shared message.
    EXPECT_EQ(outcome([&] {
                  return bucket_call("GetBucketTagging", {{"Bucket", arn}});
              }),
              "404 NoSuchTagSet: The requested configuration does not exist");
    EXPECT_EQ(outcome([&] {
                  return bucket_call("GetBucketLifecycleConfiguration", {{"Bucket", arn}});
              }),
              "404 NoSuchLifecycleConfiguration: The requested configuration does not exist");
}

// Covers the source as an access point of the same bucket, of another bucket, as a backing bucket
// named directly, and as an ordinary bucket.
TEST_F(OutpostsConfigurations, CopySourcesThroughTheServices) {
    // The target is already the backing bucket, with the access point used for it in a header; the
    // source is still in the client's form, with an encoded key and a version.
    auto copy = test_support::request(
        "PUT /" + backing(arn) + "/dest",
        {{"x-amz-copy-source", access_point + "/object/a%20b%2Bc?versionId=v1"},
         {std::string(models::request::s3_access_point_header), access_point},
         {std::string(models::request::peer_ip_header), "127.0.0.1"}});
    copy.service = models::request::ServiceName("s3-outposts");
    routes::s3::outposts::normalize_copy_source(*control, *s3, copy);
    // Only the front of the source changes. The key stays encoded, as decoding %2B here would
    // leave a plus sign that a later decoder could take for a space.
    EXPECT_EQ(copy.header("x-amz-copy-source"), "/" + backing(arn) + "/a%20b%2Bc?versionId=v1");
    // The rewritten source no longer names the access point, so it is kept in a separate header
    // for the permission check.
    EXPECT_EQ(copy.header(routes::s3::outposts::copy_access_point_header), access_point);
    // Permissions are checked against the decoded key: a%20b%2Bc becomes "a b+c". The versionId
    // turns the action into GetObjectVersion.
    EXPECT_EQ(routes::s3::outposts::copy_permission_targets(*control, *s3, copy),
              (std::vector<models::endpoint::PermissionTarget>{
                  {"s3-outposts:GetObjectVersion", access_point + "/object/a b+c"}}));

    // Source and target come through different access points, ap2 and ap1, but the refusal is
    // about the buckets behind them, which differ.
    auto across =
        test_support::request("PUT /" + backing(arn) + "/dest",
                              {{"x-amz-copy-source", other_access_point + "/object/k"},
                               {std::string(models::request::s3_access_point_header), access_point},
                               {std::string(models::request::peer_ip_header), "127.0.0.1"}});
    across.service = models::request::ServiceName("s3-outposts");
    EXPECT_EQ(outcome([&] { routes::s3::outposts::check_copy_source(*control, *s3, across); }),
              "400 InvalidRequest: Outposts copies are limited to the same bucket");
    s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
    // A backing bucket's name can be computed from its ARN, so naming it directly as a source has
    // to be refused, or the access point's rules would not apply.
    auto direct = test_support::request("PUT /plain/dest",
                                        {{"x-amz-copy-source", "/" + backing(arn) + "/k"}});
    EXPECT_EQ(outcome([&] { routes::s3::outposts::check_copy_source(*control, *s3, direct); }),
              "403 AccessDenied: Access denied");
    auto ordinary = test_support::request("PUT /plain/dest", {{"x-amz-copy-source", "/plain/k"}});
    // Every header is compared, so an added access point header would fail the test as well as a
    // changed source.
    const auto before = ordinary.headers;
    routes::s3::outposts::normalize_copy_source(*control, *s3, ordinary);
    EXPECT_EQ(ordinary.headers, before);
}

}  // namespace
}  // namespace quoravin::services::s3control
