/*
 * Drives the bucket-setting operations through the operation table against an in-memory S3 service
 * and compares status, body and content type. A fixture creates the bucket "demo"; its `send`
 * builds a request, looks up the operation by the request and folds a reply or a thrown AwsError
 * into one `Reply`. The first test sends a table of requests in order to a single fixture, so what
 * one row stores or deletes decides what later rows read. The second repeats one read on a store
 * that encrypts.
 */
#include "services/s3/bucket_settings.hpp"

#include <gtest/gtest.h>

#include "models/s3/operation.hpp"
#include "routes/s3/buckets.hpp"
#include "routes/s3/operation_routes.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_calls.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::routes::s3::buckets {
namespace {

using services::s3::testing::MemoryCatalog;
using services::s3::testing::TestObjects;

// Part of the expected root elements even where the request body had none: the versioning document
// is put without a namespace and read back with it, while the tagging document is expected back
// exactly as sent.
const std::string ns = "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";
// Begins the expected bodies that are built for the reply, such as defaults, the listing and the
// policy status. Rows that read a stored setting back expect no declaration.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One shape for success and failure, so a table row needs only a status and a string to describe
// either.
struct Reply {
    int status;
    std::string body;  // the error as "Code: message"
    std::string content_type;
};

// Holds one service with its own objects and catalog, so nothing stored in one test is visible in
// the other. Within a test, state carries over from one `send` to the next.
struct DispatchFixture {
    // `encrypting` is handed to the fake object store; it decides whether a GET of "encryption"
    // without a stored document finds a default or ends in 404.
    explicit DispatchFixture(bool encrypting)
        : s3(services::s3::S3::persistent(std::make_shared<TestObjects>(encrypting),
                                          std::make_shared<MemoryCatalog>(),
                                          std::make_shared<services::ids::RandomIds>(),
                                          std::make_shared<services::clock::ManualClock>())) {
        // The "/demo" rows need this bucket to exist. "missing" is never created, which is what
        // its NoSuchBucket rows rely on.
        s3->bucket_settings().create_bucket_with_acl("demo", "us-east-1", std::nullopt);
    }

    // Runs one request without HTTP or authentication: the operation name is derived from the
    // request itself, then `answer` is called with it directly.
    Reply send(std::string method, std::string target, std::string body = {}) {
        AwsRequest request;
        request.method = std::move(method);
        test_calls::set_target(request, target);
        request.body = std::move(body);
        // Drops the leading slash: the target "/demo?cors" has the path "/demo" and so names the
        // bucket "demo".
        const auto bucket = request.path.substr(1);
        try {
            const std::string key;
            const auto reply = operation_routes::answer({*s3, request, bucket, key, {}},
                                                        models::s3::operation::of(request).name);
            return {reply.status, reply.body.str(), reply.content_type};
        } catch (const AwsError& error) {
            // An error has no content type here; the table checks that field only for statuses
            // below 300.
            return {error.status, error.code + ": " + error.message, ""};
        }
    }

    std::shared_ptr<services::s3::S3> s3;
};

// Covers defaults, absent errors, round trips, rejected documents and unsupported methods. The
// rows form a sequence, so moving or removing a PUT or DELETE can change the reply expected
// further down.
TEST(BucketSettingRoutes, DispatchTable) {
    DispatchFixture fixture(false);
    // Serves both as the body of the PUT and as the reply expected from the next GET, which shows
    // that the document is kept unchanged.
    const std::string tags =
        "<Tagging><TagSet><Tag><Key>team</Key><Value>core</Value></Tag></TagSet></Tagging>";
    // Settings that are absent share this message and differ in their code, and for "abac" also in
    // the status, 501 instead of 404.
    const std::string missing = "The requested configuration does not exist";
    const std::string anyone_gets =
        R"({"Statement":[{"Effect":"Allow","Principal":"*","Action":"s3:GetObject",)"
        R"("Resource":"arn:aws:s3:::demo/*"}]})";
    // Differs from `anyone_gets` in its principal alone, so the change of IsPublic from true to
    // false between the two policyStatus rows comes from the principal.
    const std::string own_account_gets =
        R"({"Statement":[{"Effect":"Allow","Principal":{"AWS":"000000000000"},)"
        R"("Action":"s3:GetObject","Resource":"arn:aws:s3:::demo/*"}]})";
    const std::string unsupported = "NotImplemented: Operation is not supported";
    // Order matters most in the policy rows. While BlockPublicPolicy is stored, putting
    // `anyone_gets` gives 403; once publicAccessBlock is deleted the same PUT gives 200. Later the
    // malformed "{}" gives 400, and the GET after it still expects `own_account_gets`, so a
    // rejected PUT must leave the stored policy alone.
    const struct {
        std::string method;
        std::string target;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {"GET", "/demo?versioning", "", 200,
         declaration + "<VersioningConfiguration " + ns + "></VersioningConfiguration>"},
        {"GET", "/demo?accelerate", "", 200,
         declaration + "<AccelerateConfiguration " + ns + "></AccelerateConfiguration>"},
        {"GET", "/demo?requestPayment", "", 200,
         declaration + "<RequestPaymentConfiguration " + ns +
             "><Payer>BucketOwner</Payer></RequestPaymentConfiguration>"},
        {"GET", "/demo?encryption", "", 404,
         "ServerSideEncryptionConfigurationNotFoundError: " + missing},
        {"GET", "/demo?cors", "", 404, "NoSuchCORSConfiguration: " + missing},
        {"GET", "/demo?policy", "", 404, "NoSuchBucketPolicy: " + missing},
        {"GET", "/demo?policyStatus", "", 404, "NoSuchBucketPolicy: " + missing},
        {"GET", "/demo?abac", "", 501, "NotImplemented: " + missing},
        // A name S3 does not know selects no configuration: the bucket is listed.
        {"GET", "/demo?foo=1", "", 200,
         declaration + "<ListBucketResult " + ns +
             "><Name>demo</Name><Prefix></Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>"
             "<IsTruncated>false</IsTruncated></ListBucketResult>"},
        {"GET", "/demo?notification", "", 200, "<NotificationConfiguration " + ns + "/>"},
        {"GET", "/demo?logging", "", 200, "<BucketLoggingStatus " + ns + "/>"},
        {"GET", "/demo?replication", "", 404, "ReplicationConfigurationNotFoundError: " + missing},
        {"DELETE", "/demo?replication", "", 204, ""},
        {"DELETE", "/demo?notification", "", 501, unsupported},
        {"POST", "/demo?replication", "", 501, unsupported},
        {"PUT", "/demo?replication", "<ReplicationConfiguration/>", 400,
         "InvalidArgument: Replication Role required"},
        {"PUT", "/demo?tagging", tags, 200, ""},
        {"GET", "/demo?tagging", "", 200, tags},
        {"DELETE", "/demo?tagging", "", 204, ""},
        {"GET", "/demo?tagging", "", 404, "NoSuchTagSet: " + missing},
        {"PUT", "/demo?versioning",
         "<VersioningConfiguration><Status>Enabled</Status>"
         "</VersioningConfiguration>",
         200, ""},
        {"GET", "/demo?versioning", "", 200,
         "<VersioningConfiguration " + ns + "><Status>Enabled</Status></VersioningConfiguration>"},
        {"PUT", "/demo?versioning", "<VersioningConfiguration/>", 400,
         "MalformedXML: Invalid versioning configuration"},
        {"DELETE", "/demo?versioning", "", 501, unsupported},
        {"DELETE", "/demo?abac", "", 501, unsupported},
        {"POST", "/demo?tagging", "", 501, unsupported},
        {"PUT", "/demo?cors", "<CORSConfiguration/>", 400,
         "InvalidRequest: Invalid CORS configuration or request"},
        {"PUT", "/demo?publicAccessBlock",
         "<PublicAccessBlockConfiguration><BlockPublicPolicy>true</BlockPublicPolicy>"
         "</PublicAccessBlockConfiguration>",
         200, ""},
        {"PUT", "/demo?policy", anyone_gets, 403, "AccessDenied: Access Denied"},
        {"DELETE", "/demo?publicAccessBlock", "", 204, ""},
        {"PUT", "/demo?policy", anyone_gets, 200, ""},
        {"GET", "/demo?policy", "", 200, anyone_gets},
        {"GET", "/demo?policyStatus", "", 200,
         declaration + "<PolicyStatus " + ns + "><IsPublic>true</IsPublic></PolicyStatus>"},
        {"PUT", "/demo?policy", own_account_gets, 200, ""},
        {"GET", "/demo?policyStatus", "", 200,
         declaration + "<PolicyStatus " + ns + "><IsPublic>false</IsPublic></PolicyStatus>"},
        {"PUT", "/demo?policy", "{}", 400, "MalformedPolicy: Invalid or unsupported bucket policy"},
        {"GET", "/demo?policy", "", 200, own_account_gets},
        {"DELETE", "/demo?policy", "", 204, ""},
        {"GET", "/demo?policyStatus", "", 404, "NoSuchBucketPolicy: " + missing},
        {"DELETE", "/demo?ownershipControls", "", 204, ""},
        {"GET", "/missing?tagging", "", 404, "NoSuchBucket: The specified bucket does not exist"},
        {"GET", "/missing?notification", "", 404,
         "NoSuchBucket: The specified bucket does not exist"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, but one failed write
    // may then show up as several failures. The method and target in the message tell which row
    // came first.
    for (const auto& c : cases) {
        const auto reply = fixture.send(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
        EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.target;
        if (c.status < 300) {
            // Only the policy document itself is JSON. Its PUT and DELETE, and the GET of
            // policyStatus, expect the XML type, as do successful replies with an empty body.
            const bool json = c.method == "GET" && c.target == "/demo?policy";
            EXPECT_EQ(reply.content_type, json ? "application/json" : "application/xml")
                << c.target;
        }
    }
    // A query name that no operation reads or writes as a setting never reaches the store
    // through the table; asked directly, the store refuses it.
    const auto refusal = [](auto call) {
        try {
            call();
            // Reached when the call does not throw, so a missing refusal shows up as "none"
            // instead of passing unnoticed.
            return std::string("none");
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code + ": " + error.message;
        }
    };
    // "delete" has no entry among the defaults, so `read_setting` rethrows the store's error
    // whether or not it counts as absent.
    EXPECT_EQ(refusal([&] { read_setting(*fixture.s3, "demo", "delete"); }),
              "501 NotImplemented: " + missing);
    // A write is refused with the same code as the read above but with its own message.
    EXPECT_EQ(
        refusal([&] { fixture.s3->bucket_settings().put_setting("demo", "location", "<X/>"); }),
        "501 NotImplemented: Configuration is not supported");
}

// The same GET gives 404 in the dispatch table, where the store does not encrypt; here no document
// is stored either, so the reply can only be the default.
TEST(BucketSettingRoutes, AnEncryptingStoreAnswersItsDefault) {
    DispatchFixture fixture(true);
    const auto reply = fixture.send("GET", "/demo?encryption");
    EXPECT_EQ(reply.status, 200);
    // The leading declaration marks this as a document built for the reply, not one read from the
    // store.
    EXPECT_EQ(reply.body, declaration + "<ServerSideEncryptionConfiguration " + ns +
                              "><Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>AES256"
                              "</SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>"
                              "</ServerSideEncryptionConfiguration>");
}

}  // namespace
}  // namespace quoravin::routes::s3::buckets
