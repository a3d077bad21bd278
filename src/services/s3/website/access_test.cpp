/*
 * Exercises website host parsing, the charge decision and the anonymous website read, mostly
 * through tables of input and expected outcome. The host cases call pure functions, while the rest
 * run against an in-memory S3 service that the fixture fills with buckets. Charge cases build a
 * whole request and pass it through the route layer's `payment` and the operation classifier, so
 * header reading and classification are tested together with the decision. Refusals are compared
 * as text or by code.
 */
#include "services/s3/website/access.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "routes/s3/request_facts.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3/website/host.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::services::s3::website {
namespace {

TEST(WebsiteHost, FindsTheBucketOfAWebsiteHost) {
    // "w1" is a marker, not a result: the loop turns it into "no bucket" before comparing. The
    // port rows sit on both sides of the limits: 65535 passes and 65536 fails, and leading zeros
    // do not count, so 0000080 is 80.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"w.s3-website.localhost", "w1"},  // too short a bucket name
        {"site.s3-website.localhost", "site"},
        {"Site.S3-Website.LOCALHOST", "site"},
        {"site.s3-website.localhost:8080", "site"},
        {"site.s3-website.localhost:+80", "site"},
        {"site.s3-website.localhost:65535", "site"},
        {"site.s3-website.localhost:0000080", "site"},
        {"site.s3-website.localhost:65536", std::nullopt},
        {"site.s3-website.localhost:0", std::nullopt},
        {"site.s3-website.localhost:70000", std::nullopt},
        {"site.s3-website.localhost:-1", std::nullopt},
        {"site.s3-website.localhost:", std::nullopt},
        {"site.s3-website.localhost:80a", std::nullopt},
        {".s3-website.localhost", std::nullopt},
        {"s3-website.localhost", std::nullopt},
        {"a.b.s3-website.localhost", "a.b"},
        {"bad_name.s3-website.localhost", std::nullopt},
        {"site.s3.localhost", std::nullopt},
        {"127.0.0.1:4566", std::nullopt},
    };
    // Each pair is copied, not bound by reference, because the marker row is changed here and
    // `cases` is const.
    for (auto [host, bucket] : cases) {
        if (bucket == "w1") bucket.reset();
        EXPECT_EQ(bucket_for_host(host), bucket) << host;
    }
    EXPECT_EQ(website_host("site"), "site.s3-website.localhost");
}

// Buckets in the states the decision tells apart: "paid" names the requester as payer, "owner"
// names the bucket owner, and "free" has no payment document at all. GoogleTest builds a new
// fixture for each test, so this setup runs before every one.
struct ChargeFixture : ::testing::Test {
    ChargeFixture() : s3(testing::memory_s3()) {
        for (const auto* name : {"paid", "free", "nested", "owner"}) {
            s3->bucket_settings().create_bucket_with_acl(name, "us-east-1", std::nullopt);
        }
        s3->bucket_settings().put_setting("paid", "requestPayment",
                                          "<RequestPaymentConfiguration><Payer>Requester</Payer>"
                                          "</RequestPaymentConfiguration>");
        s3->bucket_settings().put_setting("owner", "requestPayment",
                                          "<RequestPaymentConfiguration><Payer>BucketOwner</Payer>"
                                          "</RequestPaymentConfiguration>");
    }

    // Runs one request through the charge decision and returns "charged", "free" or the refusal as
    // "Code: message", so a table can hold all three kinds of outcome as plain strings.
    std::string charge(std::string method, std::string path, std::map<std::string, std::string> headers,
                       bool anonymous = false) const {
        AwsRequest request;
        request.method = std::move(method);
        // Copied while the other arguments are moved, because the bucket is still cut out of
        // `path` below.
        request.path = path;
        request.headers = std::move(headers);
        request.anonymous = anonymous;
        request.service = models::request::ServiceName("s3");
        // The search starts after the leading slash: for "/paid/k" it finds index 5, and the four
        // characters from index 1 give "paid". For "/" nothing is found and the bucket is empty,
        // which is the case without a bucket.
        const auto slash = path.find('/', 1);
        const auto bucket = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        return test_support::outcome_line([&] {
            return std::string(request_charge(*s3, routes::s3::payment(request), bucket,
                                              models::s3::operation::classify(request))
                                   ? "charged"
                                   : "free");
        });
    }

    std::shared_ptr<S3> s3;
};

// Consent is the exact header value "requester". It is checked even where nobody would be charged,
// so "Requester" fails on the "free" bucket and "yes" fails without any bucket. For a copy into
// "free", the source alone can make the request chargeable, with or without a leading slash in the
// header. The source "paid" has no key and costs nothing, and %FF is refused because that byte
// never occurs in UTF-8.
TEST_F(ChargeFixture, ChargesOnlyOtherAccountsDataRequestsOnRequesterPaysBuckets) {
    // The two callers differ only in the account field of the ARN, so that field alone decides
    // between "free" for `own` and a charge or refusal for `other`.
    const std::string other = "arn:aws:iam::111122223333:user/u";
    const std::string own = "arn:aws:iam::000000000000:user/u";
    // The verified caller travels as an internal request header, so a row sets it like any other
    // header. A row without it has no verified caller.
    const std::string arn(models::request::verified_arn_header);
    const std::string denied = "AccessDenied: Access Denied";
    const struct {
        std::string label, method, path;
        std::map<std::string, std::string> headers;
        bool anonymous;
        std::string outcome;
    } cases[] = {
        {"another account's GetObject", "GET", "/paid/k",
         {{arn, other}, {"x-amz-request-payer", "requester"}}, false, "charged"},
        {"another account without consent", "GET", "/paid/k", {{arn, other}}, false, denied},
        {"another account's ListObjectsV2", "GET", "/paid?list-type=2",
         {{arn, other}, {"x-amz-request-payer", "requester"}}, false, "free"},
        {"another account's GetBucketAcl needs nothing", "GET", "/paid?acl", {{arn, other}}, false,
         "free"},
        {"the owner, without the header", "GET", "/paid/k", {{arn, own}}, false, "free"},
        {"the owner, with it", "GET", "/paid/k", {{arn, own}, {"x-amz-request-payer", "requester"}},
         false, "free"},
        {"anonymous", "GET", "/paid/k", {}, true, denied},
        {"a bucket the owner pays for", "GET", "/owner/k", {}, true, "free"},
        {"Requester with a capital",
         "GET",
         "/free/k",
         {{"x-amz-request-payer", "Requester"}},
         false,
         "InvalidArgument: Invalid request payer"},
        {"no bucket",
         "GET",
         "/",
         {{"x-amz-request-payer", "yes"}},
         false,
         "InvalidArgument: Invalid request payer"},
        {"a copy from a requester-pays source",
         "PUT",
         "/free/k",
         {{arn, other}, {"x-amz-copy-source", "/paid/k?versionId=1"}},
         false,
         denied},
        {"the same copy with consent",
         "PUT",
         "/free/k",
         {{arn, other}, {"x-amz-copy-source", "paid/k"}, {"x-amz-request-payer", "requester"}},
         false, "charged"},
        {"a copy source without a key", "PUT", "/free/k", {{arn, other}, {"x-amz-copy-source", "paid"}},
         false, "free"},
        {"a copy source that does not exist", "PUT", "/free/k",
         {{arn, other}, {"x-amz-copy-source", "absent/k"}}, false, "free"},
        {"a copy source that is not UTF-8", "PUT", "/free/k",
         {{arn, other}, {"x-amz-copy-source", "paid/%FF"}}, false,
         "InvalidArgument: Invalid UTF-8 in key"},
        {"a missing bucket", "GET", "/absent/k", {}, true, "free"},
    };
    for (const auto& c : cases) {
        // The label is printed on failure, since the rows share this one line.
        EXPECT_EQ(charge(c.method, c.path, c.headers, c.anonymous), c.outcome) << c.label;
    }
}

// A missing payment document and a document with another payer both read as false. Only the
// missing bucket is an error.
TEST_F(ChargeFixture, RequesterPaysIsOnlyAPayerRequester) {
    EXPECT_TRUE(requester_pays(*s3, "paid"));
    EXPECT_FALSE(requester_pays(*s3, "owner"));
    EXPECT_FALSE(requester_pays(*s3, "free"));
    EXPECT_EQ(test_support::refusal_of([&] { requester_pays(*s3, "absent"); }).code,
              "NoSuchBucket");
}

// Both grounds for refusal give the same code, message and status, so a visitor cannot tell them
// apart. A missing bucket keeps its own lookup error instead of becoming "AccessDenied".
TEST_F(ChargeFixture, AWebsiteNeverServesARequesterPaysBucket) {
    const test_support::Refusal denied{"AccessDenied", "Access Denied", 403};
    test_support::expect_refusal([&] { authorize(*s3, "paid", "index.html"); }, denied);
    // "free" has no payment document, so the refusal that follows cannot come from Requester Pays.
    s3->bucket_settings().put_setting("free", "publicAccessBlock",
                                      "<PublicAccessBlockConfiguration><RestrictPublicBuckets>true"
                                      "</RestrictPublicBuckets></PublicAccessBlockConfiguration>");
    test_support::expect_refusal([&] { authorize(*s3, "free", "index.html"); }, denied);
    EXPECT_EQ(test_support::refusal_of([&] { authorize(*s3, "absent", "k"); }).code,
              "NoSuchBucket");
}

}  // namespace
}  // namespace quoravin::services::s3::website
