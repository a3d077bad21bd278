/*
 * Checks the route, admission and ARN mapping of Outposts buckets against a local S3 and a
 * listener standing for the Outpost's route. SetUp builds two Outposts buckets, each with its own
 * access point, and one ordinary bucket. The tests then call the data plane's methods directly,
 * turning S3 requests into request facts with control_facts where admission is judged. Results are
 * compared as one line of status, code and message, or "ok", so a changed error text fails here
 * too.
 */
#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "routes/s3/control_facts.hpp"
#include "services/s3/bucket_settings.hpp"
#include "test_support/request_line.hpp"
#include "test_support/s3control_outposts_fixture.hpp"

namespace quoravin::services::s3control {
namespace {

using nlohmann::json;

// `bucket` is the backing bucket behind `arn`, which is what the data plane is asked about.
// `other_access_point` is a working access point of a different Outposts bucket, so a refusal of
// it shows that ownership is checked and not mere existence.
class OutpostsDataPlane : public testing::OutpostsFixture {
  protected:
    std::string arn, access_point, other_access_point, bucket;

    void SetUp() override {
        // The endpoint comes first, before the buckets and access points that are made on the
        // Outpost.
        create_endpoint();
        arn = create_bucket();
        access_point = create_access_point(arn);
        other_access_point = create_access_point(create_bucket("other"), "ap2");
        bucket = backing(arn);
        s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
    }

    // A request signed for "s3-outposts" from 127.0.0.1 unless the headers say otherwise.
    static AwsRequest data(const std::string& line, std::map<std::string, std::string> headers = {},
                           const std::string& service = "s3-outposts") {
        // emplace leaves an address already in `headers` alone, which is how single cases replace
        // the default.
        headers.emplace(std::string(models::request::peer_ip_header), "127.0.0.1");
        auto call = test_support::request(line, headers);
        call.service = models::request::ServiceName(service);
        return call;
    }
};

// The request carries what a marked bucket refuses: the "s3" scope, an ACL operation and header,
// no client address and no access point. All of it passes, because the missing marker ends each
// check at once.
TEST_F(OutpostsDataPlane, AGeneralPurposeBucketPassesEverything) {
    auto call = data("PUT /plain/k?acl", {{"x-amz-acl", "public-read"}}, "s3");
    call.headers.erase(std::string(models::request::peer_ip_header));
    EXPECT_EQ(outcome([&] { control->outposts().route_allowed("plain", std::nullopt); }), "ok");
    EXPECT_EQ(outcome([&] {
                  control->outposts().network_authorize(routes::s3::control_facts(call, *s3),
                                                        "plain");
              }),
              "ok");
    EXPECT_EQ(control->outposts().dataplane_resource("plain", "k"), std::nullopt);
    EXPECT_EQ(control->outposts().backing_resource("arn:aws:s3:::plain/k"), std::nullopt);
}

TEST_F(OutpostsDataPlane, RoutesOnlyThroughTheBucketsOwnAccessPoints) {
    struct Case {
        std::optional<std::string> through;
        std::string expected;
    };
    // No access point, one of another bucket, an ARN that is one letter too long, and the bucket's
    // own. The first three share one answer, so a client cannot tell an unknown access point from
    // a foreign one.
    const std::vector<Case> cases = {
        {std::nullopt, "403 AccessDenied: Access denied"},
        {other_access_point, "403 AccessDenied: Access denied"},
        {access_point + "x", "403 AccessDenied: Access denied"},
        {access_point, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] {
                      control->outposts().route_allowed(
                          bucket,
                          c.through ? std::optional<std::string_view>(*c.through) : std::nullopt);
                  }),
                  c.expected)
            << c.through.value_or("none");
    }
    // Must follow the loop, whose "ok" row needs the listener open. The same access point that
    // just passed now gets 503, so the failure is down to the route alone.
    listener.close();
    EXPECT_EQ(outcome([&] { control->outposts().route_allowed(bucket, access_point); }),
              "503 ServiceUnavailable: Configured local route is not reachable");
}

TEST_F(OutpostsDataPlane, AdmitsTwentyOperationsWithoutRefusedHeadersFromInsideTheCidr) {
    const std::string unavailable =
        "501 NotImplemented: This operation is unavailable for Outposts data; use "
        "model-specific bucket controls";
    const std::string refused_header =
        "501 NotImplemented: Outposts ACLs, conditional requests and Object Lock are unavailable";
    const std::string denied = "403 AccessDenied: Access denied";
    const std::string b = "/" + bucket;
    struct Case {
        std::string label;
        AwsRequest call;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"GetObject", data("GET " + b + "/k"), "ok"},
        {"PutObject", data("PUT " + b + "/k"), "ok"},
        {"HeadBucket", data("HEAD " + b), "ok"},
        {"ListObjectsV2", data("GET " + b + "?list-type=2"), "ok"},
        {"DeleteObjects", data("POST " + b + "?delete"), "ok"},
        {"CreateMultipartUpload", data("POST " + b + "/k?uploads"), "ok"},
        {"ListMultipartUploads", data("GET " + b + "?uploads"), "ok"},
        {"PutObjectTagging", data("PUT " + b + "/k?tagging"), "ok"},
        {"signed for s3", data("GET " + b + "/k", {}, "s3"),
         "400 AuthorizationHeaderMalformed: Outposts data requests require s3-outposts signing "
         "scope"},
        {"PutObjectAcl", data("PUT " + b + "/k?acl"), unavailable},
        {"GetBucketPolicy", data("GET " + b + "?policy"), unavailable},
        {"SelectObjectContent", data("POST " + b + "/k?select&select-type=2"), unavailable},
        {"x-amz-acl", data("PUT " + b + "/k", {{"x-amz-acl", "private"}}), refused_header},
        {"x-amz-grant-read", data("PUT " + b + "/k", {{"x-amz-grant-read", "id=1"}}),
         refused_header},
        {"if-none-match", data("PUT " + b + "/k", {{"if-none-match", "*"}}), refused_header},
        {"x-amz-object-lock-mode",
         data("PUT " + b + "/k", {{"x-amz-object-lock-mode", "GOVERNANCE"}}), refused_header},
        {"x-amz-object-lock", data("PUT " + b + "/k", {{"x-amz-object-lock", "1"}}), "ok"},
        {"peer outside", data("GET " + b + "/k", {{"x-quoravin-peer-ip", "11.1.2.3"}}), denied},
        {"IPv6 peer", data("GET " + b + "/k", {{"x-quoravin-peer-ip", "::1"}}), denied},
        {"IPv4-mapped peer", data("GET " + b + "/k", {{"x-quoravin-peer-ip", "::ffff:127.0.0.9"}}),
         "ok"},
        {"no address", data("GET " + b + "/k", {{"x-quoravin-peer-ip", "nowhere"}}), denied},
    };
    // data() fills in a missing address, so a request without one can only be made by erasing the
    // header afterwards.
    auto anonymous_peer = data("GET " + b + "/k");
    anonymous_peer.headers.erase(std::string(models::request::peer_ip_header));
    cases.push_back({"no peer header", anonymous_peer, denied});
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] {
                      control->outposts().network_authorize(routes::s3::control_facts(c.call, *s3),
                                                            bucket);
                  }),
                  c.expected)
            << c.label;
    }
}

// Maps in both directions: a backing bucket and key to an Outposts ARN, and that ARN back to the
// pair. An empty key stands for the bucket itself both ways.
TEST_F(OutpostsDataPlane, MapsBackingBucketsAndOutpostsArns) {
    EXPECT_EQ(control->outposts().dataplane_resource(bucket, ""), arn);
    // The space and the "%2F" come back unchanged, so the key is neither encoded nor decoded on
    // its way into the ARN.
    EXPECT_EQ(control->outposts().dataplane_resource(bucket, "a/b c/%2F"),
              arn + "/object/a/b c/%2F");
    EXPECT_EQ(outcome([&] { return control->outposts().dataplane_resource("missing", "k"); }),
              "404 NoSuchBucket: The specified bucket does not exist");
    using Backing = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(control->outposts().backing_resource(arn + "/object/a/b"),
              (Backing{{bucket, "a/b"}}));
    EXPECT_EQ(control->outposts().backing_resource(arn), (Backing{{bucket, ""}}));
    // Endpoint records share this table with other regional records. Their keys must give nullopt,
    // or an endpoint could be taken for a bucket.
    const auto endpoints = control->snapshot()->operator[](Member::regional);
    for (const auto& [key, record] : endpoints) {
        if (record->value("Kind", "") == "outposts-endpoint") {
            EXPECT_EQ(control->outposts().backing_resource(key), std::nullopt) << key;
        }
    }
}

TEST_F(OutpostsDataPlane, AnOutpostElsewhereRefusesLoopbackClients) {
    // The same bucket and access point once the Outpost's network is 11.0.0.0/8.
    models::config::LocalRegionalConfig config;
    config.outposts[testing::outposts_fixture_outpost] = configured("11.0.0.0/8");
    control->with_regional_provider(config);
    EXPECT_EQ(outcome([&] {
                  const auto call = data("GET /" + bucket + "/k");
                  control->outposts().network_authorize(routes::s3::control_facts(call, *s3),
                                                        bucket);
              }),
              "403 AccessDenied: Access denied");
}

}  // namespace
}  // namespace quoravin::services::s3control
