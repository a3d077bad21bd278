/*
 * Checks the S3 route in two ways: the host and path helpers of `transport` are called directly,
 * and whole requests are sent through an `S3Endpoint` built over an in-memory `S3`. GoogleTest
 * makes a new fixture for each test, and within one test the requests share its service, so setup
 * calls and earlier table rows decide what later rows find. The larger tests are tables of calls
 * and expected replies, and every mismatch prints the row's name or target.
 */
#include "routes/s3/s3_endpoint.hpp"

#include <gtest/gtest.h>

#include "routes/s3/transport.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_calls.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::routes::s3 {
namespace {

using services::s3::S3;
using services::s3::testing::MemoryCatalog;
using services::s3::testing::TestObjects;

// The port is cut and the letters lowered before the suffix is matched: "Photos.S3.localhost:4566"
// becomes "photos.s3.localhost", and dropping the 13 characters of ".s3.localhost" leaves
// "photos".
TEST(VirtualBucket, FindsTheBucketOfAHost) {
    // The hosts without a bucket each miss by a different rule: "s3.localhost" lacks the dot in
    // front, ".s3.localhost" leaves an empty name, "x..s3.localhost" leaves "x." with its final
    // dot, and "b.s3express-localhost" has a hyphen where the domain needs a dot.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Photos.S3.localhost:4566", "photos"},
        {"a.b.s3.localhost", "a.b"},
        {"s3.localhost", std::nullopt},
        {".s3.localhost", std::nullopt},
        {"x..s3.localhost", std::nullopt},
        {"a/b.s3.localhost", std::nullopt},
        {"zonal--use1-az4--x-s3.s3express-use1-az4.localhost", "zonal--use1-az4--x-s3"},
        {"b.s3express-use1-az4.us-east-1.amazonaws.com", "b"},
        {"b.s3express-use1-az4.example.com", std::nullopt},
        {"b.s3express-localhost", std::nullopt},
        {"127.0.0.1:4566", std::nullopt},
    };
    for (const auto& [host, bucket] : cases) {
        EXPECT_EQ(transport::virtual_bucket(host), bucket) << host;
    }
    // The bucket is put in front of the path as it stands, so the root "/" becomes "/b/" and keeps
    // its slash. A host that names no bucket, or no host at all, leaves the path alone.
    EXPECT_EQ(transport::normalized_path("/", std::string("b.s3.localhost")), "/b/");
    EXPECT_EQ(transport::normalized_path("/k/x", std::string("b.s3.localhost")), "/b/k/x");
    EXPECT_EQ(transport::normalized_path("/b/k", std::string("localhost")), "/b/k");
    EXPECT_EQ(transport::normalized_path("/b/k", std::nullopt), "/b/k");
}

// Slashes before the first segment are dropped, but those inside the key are kept, since "a//b"
// and "a/b" are different keys.
TEST(S3Transport, AccessPointAddressesBecomeTheirBucketsPaths) {
    struct Case {
        std::string path;
        // True when the host already names the access point, so that the whole path is the key;
        // false when the path's first segment names it and has to be removed.
        bool by_host;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/pics-ap/photos/cat.jpg", false, "/media/photos/cat.jpg"},
        {"/photos/cat.jpg", true, "/media/photos/cat.jpg"},
        {"/pics-ap", false, "/media/"},
        {"/pics-ap/", false, "/media/"},
        {"//pics-ap/a//b", false, "/media/a//b"},
        {"/", true, "/media/"},
    };
    for (const auto& [path, by_host, expected] : cases) {
        EXPECT_EQ(transport::access_point_path(path, "media", by_host), expected) << path;
    }
    EXPECT_EQ(transport::first_segment("//pics-ap/k"), "pics-ap");
    EXPECT_EQ(transport::first_segment("/"), "");
}

using test_calls::Call;
using test_calls::request_of;

// `s3` must stay declared before `endpoint`: members are initialised in declaration order, and the
// endpoint is constructed from the service. The tests also use `s3` to look at the state behind
// the replies.
struct EndpointFixture : ::testing::Test {
    EndpointFixture() : s3(services::s3::testing::memory_s3()), endpoint(s3) {}

    // Errors come back as ordinary replies with a status and a body, so a table can hold successes
    // and failures alike.
    AwsResponse send(const Call& call) const { return endpoint.respond(request_of(call)); }

    std::shared_ptr<S3> s3;
    S3Endpoint endpoint;
};

// The rows run in order on one service and depend on it: "/locked-one" is created, read twice and
// deleted again, "/new-one" can be reused because each attempt to create it fails, and the last
// row deletes "/demo", which the rows before it need.
TEST_F(EndpointFixture, AnswersEachRequestOrItsError) {
    // This bucket never gets CORS rules, so in the table a complete preflight on it is answered
    // 403, while one without its origin and method headers is answered 400.
    ASSERT_EQ(send({"PUT", "/demo"}).status, 200);
    // Outside us-east-1 the body has to name the region the request is sent to; the row "no
    // constraint outside us-east-1" shows the same call without a body failing with 400.
    ASSERT_EQ(send({"PUT",
                    "/eu1",
                    {},
                    "<CreateBucketConfiguration><LocationConstraint>eu-west-1"
                    "</LocationConstraint></CreateBucketConfiguration>",
                    "eu-west-1"})
                  .status,
              200);
    struct Case {
        std::string name;
        Call call;
        std::uint16_t status;
        std::string text;  // in the body
        // An empty value means that the header must be absent, not that it is ignored. In these
        // rows an error on an existing bucket names the bucket's region, while a success does so
        // only for HEAD: creating "/demo" again from eu-west-1 gives "us-east-1", but the same
        // failure on "/new-one" gives no header because there is no bucket to locate.
        std::optional<std::string> region_header;
    };
    // The flag's value is case-sensitive: "true" creates a locked bucket, while "True" is refused
    // with 400.
    const std::string lock = "x-amz-bucket-object-lock-enabled";
    // Some rows carry two faults to pin down which one is reported. The flag "True" with a wrong
    // XML root gives MalformedXML, and the same flag with a public-read ACL gives the lock flag's
    // message, so the body is checked first, then the flag, then the ACL.
    const std::vector<Case> cases = {
        {"the body is checked before the lock flag",
         {"PUT",
          "/new-one",
          {{lock, "True"}},
          "<Other><LocationConstraint>x</LocationConstraint></Other>"},
         400,
         "MalformedXML",
         std::nullopt},
        {"a configuration without constraint",
         {"PUT", "/new-one", {}, "<CreateBucketConfiguration/>"},
         400,
         "MalformedXML",
         std::nullopt},
        {"the lock flag before the ACL",
         {"PUT", "/new-one", {{lock, "True"}, {"x-amz-acl", "public-read"}}},
         400,
         "Invalid Object Lock flag",
         std::nullopt},
        {"a canned ACL in another letter case",
         {"PUT", "/new-one", {{"x-amz-acl", "Private"}}},
         400,
         "Invalid ACL or unsupported grant",
         std::nullopt},
        {"a grant without quotes",
         {"PUT", "/new-one", {{"x-amz-grant-read", "id=x"}}},
         400,
         "Invalid ACL or unsupported grant",
         std::nullopt},
        {"an e-mail grant",
         {"PUT", "/new-one", {{"x-amz-grant-read", "emailAddress=\"a@example.com\""}}},
         501,
         "Email and unknown cross-account ACL grants are unavailable",
         std::nullopt},
        {"Object Lock", {"PUT", "/locked-one", {{lock, "true"}}}, 200, "", std::nullopt},
        {"its configuration",
         {"GET", "/locked-one?object-lock"},
         200,
         "<ObjectLockEnabled>Enabled</ObjectLockEnabled>",
         std::nullopt},
        {"its versioning",
         {"GET", "/locked-one?versioning"},
         200,
         "<Status>Enabled</Status>",
         std::nullopt},
        {"an empty locked bucket deleted", {"DELETE", "/locked-one"}, 204, "", std::nullopt},
        {"no constraint outside us-east-1",
         {"PUT", "/new-one", {}, "", "eu-west-1"},
         400,
         "IllegalLocationConstraintException",
         std::nullopt},
        {"an invalid name", {"PUT", "/Bad"}, 400, "InvalidBucketName", std::nullopt},
        {"an existing bucket from another region",
         {"PUT", "/demo", {}, "", "eu-west-1"},
         400,
         "IllegalLocationConstraintException",
         "us-east-1"},
        {"the home region",
         {"GET", "/demo?location"},
         200,
         "<LocationConstraint xmlns=",
         std::nullopt},
        {"another region's location",
         {"GET", "/eu1?location", {}, "", "eu-west-1"},
         200,
         ">eu-west-1</LocationConstraint>",
         std::nullopt},
        {"the wrong regional endpoint",
         {"GET", "/eu1?location"},
         301,
         "PermanentRedirect",
         "eu-west-1"},
        {"HEAD", {"HEAD", "/demo"}, 200, "", "us-east-1"},
        {"a missing bucket", {"HEAD", "/missing"}, 404, "", std::nullopt},
        {"a missing bucket's location",
         {"GET", "/missing?location"},
         404,
         "NoSuchBucket",
         std::nullopt},
        {"anonymous",
         {"GET", "/demo?location", {}, "", "us-east-1", true},
         403,
         "<Message>Access Denied</Message>",
         "us-east-1"},
        {"anonymous compound",
         {"POST", "/demo?delete", {}, "", "us-east-1", true},
         403,
         "Anonymous compound operations are unavailable",
         "us-east-1"},
        {"another owner",
         {"GET", "/demo?location", {{"x-amz-expected-bucket-owner", "111111111111"}}},
         403,
         "Expected bucket owner does not match",
         "us-east-1"},
        {"a zonal express host on a general-purpose bucket",
         {"GET", "/demo?location", {{"host", "demo.s3express-use1-az4.us-east-1.amazonaws.com"}}},
         400,
         "Express endpoint requires a directory bucket",
         "us-east-1"},
        {"the express control host",
         {"GET", "/demo?location", {{"host", "s3express-control.us-east-1.amazonaws.com"}}},
         400,
         "Express endpoint requires a directory bucket",
         "us-east-1"},
        {"a preflight with a query",
         {"OPTIONS", "/demo/k?uploads"},
         501,
         "NotImplemented",
         "us-east-1"},
        {"an incomplete preflight", {"OPTIONS", "/demo/k"}, 400, "InvalidRequest", "us-east-1"},
        {"a preflight no rule allows",
         {"OPTIONS", "/demo/k", {{"origin", "http://a"}, {"access-control-request-method", "GET"}}},
         403,
         "AccessForbidden",
         "us-east-1"},
        {"a preflight on a missing bucket",
         {"OPTIONS", "/missing/k"},
         404,
         "NoSuchBucket",
         std::nullopt},
        {"a setting without its route",
         {"DELETE", "/demo?versioning"},
         501,
         "NotImplemented",
         "us-east-1"},
        {"an ACL removal", {"DELETE", "/demo?acl"}, 501, "NotImplemented", "us-east-1"},
        {"the bucket's ACL",
         {"GET", "/demo?acl"},
         200,
         "<Permission>FULL_CONTROL</Permission>",
         std::nullopt},
        {"a missing object", {"GET", "/demo/k"}, 404, "<Key>k</Key>", "us-east-1"},
        {"a torrent", {"GET", "/demo/k?torrent"}, 501, "NotImplemented", "us-east-1"},
        {"a duplicate name",
         {"GET", "/demo?acl&acl"},
         400,
         "Duplicate query parameter",
         "us-east-1"},
        {"no bucket, not a GET", {"DELETE", "/"}, 501, "NotImplemented", std::nullopt},
        {"an empty bucket, its path ending in /", {"DELETE", "/demo/"}, 204, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reply = send(c.call);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.str();
        // An empty `text` is found at position 0 of whatever body comes back, so rows with ""
        // check nothing here.
        EXPECT_NE(reply.body.str().find(c.text), std::string::npos)
            << c.name << ": " << reply.body.str();
        EXPECT_EQ(reply.header("x-amz-bucket-region"), c.region_header) << c.name;
        // The request id is expected on every reply, errors and redirects included.
        EXPECT_EQ(reply.header("x-amz-request-id"), "req-1") << c.name;
        // A HEAD reply must have no body even when it is an error, as for "/missing"; its row
        // therefore leaves `text` empty and relies on the status.
        if (c.call.method == "HEAD") {
            EXPECT_TRUE(reply.body.empty()) << c.name;
        }
    }
    // Shows that DELETE on "/demo/" removed the bucket and was not taken for an object with an
    // empty key. Of the three buckets created, "/demo", "/eu1" and "/locked-one", only "/eu1" is
    // left.
    EXPECT_EQ(send({"HEAD", "/demo"}).status, 404);
    EXPECT_EQ(s3->buckets().size(), 1u);
}

// The charge header is expected only when the caller is from another account, has consented and
// the request succeeds; the rows each drop one of these conditions or use a call that needs no
// consent.
TEST_F(EndpointFixture, ChargesAnotherAccountsSuccessfulRequestsOnRequesterPaysBuckets) {
    ASSERT_EQ(send({"PUT", "/paid"}).status, 200);
    ASSERT_EQ(send({"PUT",
                    "/paid?requestPayment",
                    {},
                    "<RequestPaymentConfiguration><Payer>Requester</Payer>"
                    "</RequestPaymentConfiguration>"})
                  .status,
              200);
    const std::pair<std::string, std::string> other = {"x-quoravin-verified-arn",
                                                       "arn:aws:iam::111122223333:user/u"};
    const std::pair<std::string, std::string> consent = {"x-amz-request-payer", "requester"};
    // The order matters: the first row stores "/paid/k", so "if-none-match: *" in the second finds
    // the object and fails with 412, which gives a request with consent that must not be charged.
    const struct {
        std::string label;
        Call call;
        std::uint16_t status;
        bool charged;
    } cases[] = {
        {"a put with consent", {"PUT", "/paid/k", {other, consent}, "body"}, 200, true},
        {"a failed put with consent",
         {"PUT", "/paid/k", {other, consent, {"if-none-match", "*"}}, "body"},
         412,
         false},
        {"a put without consent", {"PUT", "/paid/k", {other}, "body"}, 403, false},
        {"the owner's put",
         {"PUT",
          "/paid/k2",
          {{"x-quoravin-verified-arn", "arn:aws:iam::000000000000:root"}},
          "body"},
         200,
         false},
        {"another account's configuration read needs no consent",
         {"GET", "/paid?location", {other}},
         200,
         false},
        {"a listing with consent", {"GET", "/paid?list-type=2", {other, consent}}, 200, true},
    };
    for (const auto& c : cases) {
        const auto reply = send(c.call);
        EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body.str();
        // Only the header's presence is compared, not its value.
        EXPECT_EQ(reply.header("x-amz-request-charged").has_value(), c.charged) << c.label;
    }
}

TEST_F(EndpointFixture, RecognisesWebsiteHostsBeforeVirtualHosts) {
    EXPECT_TRUE(endpoint.handles_host("site.s3-website.localhost:4566"));
    EXPECT_TRUE(endpoint.handles_host("site.s3.localhost"));
    // Without a label in front of "s3-website" there is no bucket to serve, so the host is not
    // claimed.
    EXPECT_FALSE(endpoint.handles_host("s3-website.localhost"));
    // The bucket exists, so the 405 below cannot be put down to a missing bucket: the website host
    // is recognised first and its route does not take a PUT.
    ASSERT_EQ(send({"PUT", "/site"}).status, 200);
    // The website route answers, whatever the path says.
    const auto reply = send({"PUT", "/site/k", {{"host", "site.s3-website.localhost"}}});
    EXPECT_EQ(reply.status, 405) << reply.body.str();
    EXPECT_EQ(reply.header("x-amz-request-id"), "req-1");
}

TEST_F(EndpointFixture, ListsBucketsByPrefixAndRegion) {
    send({"PUT",
          "/eu-a",
          {},
          "<CreateBucketConfiguration><LocationConstraint>eu-west-1"
          "</LocationConstraint></CreateBucketConfiguration>",
          "eu-west-1"});
    // "eu-b" is created in us-east-1 in spite of its name, so the two filters give different
    // answers: the prefix "eu" finds "eu-a" and "eu-b", the region eu-west-1 only "eu-a".
    send({"PUT", "/eu-b"});
    send({"PUT", "/us-a"});
    // With the region us-east-1 the candidates are "eu-b" and "us-a"; a page of one returns "eu-b"
    // and leaves one over, which is why that target alone expects a continuation token.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"/", {"eu-a", "eu-b", "us-a"}},
        {"/?prefix=eu", {"eu-a", "eu-b"}},
        // One bucket a page: the first of the region's.
        {"/?bucket-region=us-east-1&max-buckets=1", {"eu-b"}},
        {"/?prefix=eu&bucket-region=eu-west-1", {"eu-a"}},
        {"/?prefix=zz", {}},
    };
    for (const auto& [target, names] : cases) {
        const auto reply = send({"GET", target});
        ASSERT_EQ(reply.status, 200) << target << ": " << reply.body.str();
        std::vector<std::string> found;
        const auto& body = reply.body.str();
        // Collects the names in the order of the reply, so the comparison below also checks the
        // sorting. "<DisplayName>" is not picked up, because the search includes the opening
        // bracket.
        for (auto at = body.find("<Name>"); at != std::string::npos;
             at = body.find("<Name>", at + 1)) {
            // The 6 is the length of "<Name>": the text starts at `at + 6` and runs up to the next
            // closing tag.
            found.push_back(body.substr(at + 6, body.find("</Name>", at) - at - 6));
        }
        EXPECT_EQ(found, names) << target;
        EXPECT_EQ(body.find("<ContinuationToken>") != std::string::npos,
                  target.find("max-buckets") != std::string::npos)
            << target;
        // The owner is listed even when no bucket matches, as for the prefix "zz".
        EXPECT_NE(body.find("<DisplayName>quoravin</DisplayName>"), std::string::npos);
    }
}

}  // namespace
}  // namespace quoravin::routes::s3
