/*
 * Checks the directory-bucket routes against an S3 service held in memory: recognising and
 * creating buckets, parsing page sizes, keeping Express addressing off other buckets, naming
 * permission targets and refusing sessions. Requests start from put, and a test that needs another
 * method overwrites it afterwards. Most tests walk a table whose rows hold an input and the
 * expected result, and print the row's name or text on failure. Errors are compared as text,
 * either the message alone or code, status and message together, so rewording an error in a route
 * breaks the matching row here.
 */
#include "routes/s3/directory.hpp"

#include <gtest/gtest.h>

#include "test_support/s3_calls.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::routes::s3::directory {
namespace {

// The target may carry a query string, as in "/b--x-s3?tagging", which set_target has to take
// apart. The service name stands for the one the request was signed for: "s3" unless a test passes
// "s3express".
AwsRequest put(std::string target, std::string body = {}, std::string service = "s3") {
    AwsRequest request;
    request.method = "PUT";
    test_calls::set_target(request, target);
    request.body = std::move(body);
    request.service = models::request::ServiceName(std::move(service));
    return request;
}

// An S3 service without buckets over memory doubles.
std::unique_ptr<services::s3::S3> empty_s3() { return services::s3::testing::memory_s3(); }

// Either the name or the body is enough to mark a directory bucket: "b--x-s3" passes without a
// body, and plain "b" passes when its document has the type Directory. The x-id row shows that a
// query does not rule a creation out as long as it names CreateBucket; another x-id, another
// parameter or an object path does.
TEST(DirectoryCreate, NeedsABucketLevelPutNamingADirectoryBucket) {
    // Deliberately incomplete, with no Location and no DataRedundancy: recognising a creation
    // needs only the type, while the full document is vetted later by create.
    const std::string directory_body =
        "<CreateBucketConfiguration><Bucket><Type>Directory</Type></Bucket>"
        "</CreateBucketConfiguration>";
    const struct {
        const char* name;
        AwsRequest request;
        std::string bucket;
        bool creates;
    } cases[] = {
        {"by its name", put("/b--use1-az4--x-s3"), "b--use1-az4--x-s3", true},
        {"by its body", put("/b/", directory_body), "b", true},
        {"with the x-id", put("/b--x-s3?x-id=CreateBucket"), "b--x-s3", true},
        {"a general-purpose bucket", put("/b"), "b", false},
        {"another x-id", put("/b--x-s3?x-id=PutObject"), "b--x-s3", false},
        {"another parameter", put("/b--x-s3?tagging"), "b--x-s3", false},
        {"an object path", put("/b--x-s3/k"), "b--x-s3", false},
        {"no bucket", put("/"), "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_create(c.request, c.bucket), c.creates) << c.name;
    }
    // The name alone would qualify here, so the method is what makes this request fail the check.
    auto get = put("/b--x-s3");
    get.method = "GET";
    EXPECT_FALSE(is_create(get, "b--x-s3"));
}

// The arguments are inserted as raw markup, not escaped text, so a case can leave out or replace
// child elements. What is passed as extra lands beside Location and Bucket, not inside them; the
// row with tags relies on that.
std::string document(std::string location, std::string bucket, std::string extra = {}) {
    return "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
           "<Location>" +
           location + "</Location><Bucket>" + bucket + "</Bucket>" + extra +
           "</CreateBucketConfiguration>";
}

// Refusals fall into two groups. A document of the wrong shape, such as one with another root, an
// additional element or an empty zone name, is MalformedXML. A well-formed one that asks for a
// local zone, or comes with ACL, grant or Object Lock headers, is InvalidRequest.
TEST(DirectoryCreate, TheDocumentAndHeadersMustAskForASingleZoneDirectoryBucket) {
    const std::string location = "<Type>AvailabilityZone</Type><Name>use1-az4</Name>";
    const std::string kind =
        "<DataRedundancy>SingleAvailabilityZone</DataRedundancy>"
        "<Type>Directory</Type>";
    // Both texts follow the form that outcome gives a thrown error: code, status, message. A call
    // that throws nothing gives "passed".
    const std::string malformed = "MalformedXML 400 Malformed XML";
    const std::string options = "InvalidRequest 400 Unsupported directory creation options";
    const struct {
        const char* name;
        std::string body;
        std::map<std::string, std::string> headers;
        std::string outcome;
    } cases[] = {
        {"the single-zone document", document(location, kind), {}, "passed"},
        {"not a document", "<CreateBucketConfiguration>", {}, malformed},
        {"a DOCTYPE", "<!DOCTYPE x>" + document(location, kind), {}, malformed},
        {"another root", "<Other><Location/><Bucket/></Other>", {}, malformed},
        {"tags beside", document(location, kind, "<Tags/>"), {}, malformed},
        {"no Location name", document("<Type>AvailabilityZone</Type>", kind), {}, malformed},
        {"an empty zone name",
         document("<Type>AvailabilityZone</Type><Name/>", kind),
         {},
         malformed},
        {"a local zone",
         document(location,
                  "<DataRedundancy>SingleLocalZone</DataRedundancy>"
                  "<Type>Directory</Type>"),
         {},
         options},
        {"another location type",
         document("<Type>LocalZone</Type><Name>use1-az4</Name>", kind),
         {},
         options},
        {"an ACL", document(location, kind), {{"x-amz-acl", "private"}}, options},
        {"a grant", document(location, kind), {{"x-amz-grant-read", "id=1"}}, options},
        {"Object Lock",
         document(location, kind),
         {{"x-amz-bucket-object-lock-enabled", "true"}},
         options},
    };
    for (const auto& c : cases) {
        // A new service for each row keeps the bucket count below meaningful; with a shared one,
        // the bucket of the first row would still be there for the refusals.
        auto s3 = empty_s3();
        // Maps a zone to its region. The zone in the bucket name, the one in the document and the
        // region of the request all agree with this entry, so a refusal comes from the row's own
        // change.
        s3->directory().set_directory_config({{"use1-az4", "us-east-1"}});
        auto request = put("/abc--use1-az4--x-s3", c.body);
        request.headers = c.headers;
        request.region = models::region::Region("us-east-1");
        // When create throws, the location check is skipped and the error text becomes the
        // outcome, so that check applies just to the row that succeeds.
        EXPECT_EQ(services::s3::testing::outcome([&] {
                      const auto reply = create(*s3, request, "abc--use1-az4--x-s3");
                      EXPECT_EQ(reply.header("location"), "/abc--use1-az4--x-s3");
                  }),
                  c.outcome)
            << c.name;
        // A refused request must also leave nothing behind, which the error text alone would not
        // show.
        EXPECT_EQ(s3->buckets().size(), c.outcome == "passed" ? 1u : 0u) << c.name;
    }
}

// One leading plus is accepted, but a minus, a second plus, a trailing space or missing digits are
// not. The two long rows sit on the edge of 64 bits: 18446744073709551615 is the largest value,
// and one more must give no value instead of wrapping to 0.
TEST(DirectoryList, PageSizesAreUnsignedDecimals) {
    const struct {
        std::string text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"+5", 5},
        {"1000", 1000},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1 ", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unsigned_decimal(c.text), c.value) << c.text;
}

// Express addressing can show in the signed service name or in the host, and each alone is enough
// for a refusal on a general-purpose bucket. Without a bucket there is nothing to compare, so that
// request passes even when signed for express. A bucket that does not exist is reported as missing
// even on plain addressing.
TEST(DirectoryPrecheck, KeepsExpressAddressingOffGeneralPurposeBuckets) {
    auto s3 = empty_s3();
    s3->bucket_settings().create_bucket_with_acl("demo", "us-east-1", std::nullopt);
    // An absent host leaves the header out altogether, so those rows depend on the service name
    // alone.
    auto request = [](std::string service, std::optional<std::string> host) {
        auto made = put("/demo?tagging", {}, std::move(service));
        if (host) made.headers["host"] = *host;
        return made;
    };
    const struct {
        const char* name;
        AwsRequest request;
        std::string bucket;
        std::string error;  // empty: passes
    } cases[] = {
        {"plain", request("s3", "demo.s3.localhost"), "demo", ""},
        {"no bucket", request("s3express", std::nullopt), "", ""},
        {"signed for express", request("s3express", std::nullopt), "demo",
         "Express endpoint requires a directory bucket"},
        {"a zonal host", request("s3", "demo.s3express-use1-az4.localhost"), "demo",
         "Express endpoint requires a directory bucket"},
        {"the control host", request("s3", "s3express-control.localhost"), "demo",
         "Express endpoint requires a directory bucket"},
        {"a missing bucket", request("s3", std::nullopt), "missing",
         "The specified bucket does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            precheck(*s3, nullptr, c.request, c.bucket, "");
            // Reached only when precheck did not throw; a row that expects an error fails here
            // instead of passing unnoticed.
            EXPECT_EQ(c.error, "");
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, c.error);
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::s3::directory

namespace quoravin::routes::s3::directory {
namespace {

using models::endpoint::PermissionTarget;

// Covers how a request is turned into the actions and resources to authorise. No result at all,
// written "none", differs from an error: it is expected for a general-purpose bucket, a missing
// bucket and a plain GetObject. CreateBucket is the exception among missing buckets, since its
// target is named before the bucket exists.
TEST(DirectoryTargets, DirectoryBucketsNameTheirExpressActions) {
    auto s3 = services::s3::S3::with_limits(empty_s3(), {});
    s3->directory().set_directory_config({{"use1-az4", "us-east-1"}});
    const std::string dir = "abc--use1-az4--x-s3";
    // Two directory buckets and one general-purpose bucket let the copy rows take their source
    // from either kind.
    s3->directory().create_directory_bucket(dir, "us-east-1", "use1-az4");
    s3->directory().create_directory_bucket("src--use1-az4--x-s3", "us-east-1", "use1-az4");
    s3->bucket_settings().create_bucket_with_acl("general", "us-east-1", std::nullopt);
    // Directory bucket ARNs carry region and account, unlike the "arn:aws:s3:::" form expected for
    // the general-purpose copy source.
    const std::string arn = "arn:aws:s3express:us-east-1:" + s3->account() + ":bucket/";
    const auto call = [](std::string method, std::string target,
                         std::map<std::string, std::string> headers = {}) {
        auto made = put(std::move(target), {}, "s3express");
        made.method = std::move(method);
        made.region = models::region::Region("us-east-1");
        for (auto& [name, value] : headers) made.headers[name] = value;
        return made;
    };
    using Targets = std::optional<std::vector<PermissionTarget>>;
    // A copy needs two targets, the destination first. For the source "/general/a%20b?versionId=1"
    // the key is decoded to "a b", and the version turns the read into s3:GetObjectVersion; a
    // source in a directory bucket instead asks for CreateSession on that bucket. Both ends of a
    // rename lie in the same bucket, so "/from%2Fy" becomes "from/y" under the destination's
    // bucket.
    const struct {
        const char* name;
        AwsRequest request;
        std::string outcome;  // the targets "action resource; …", "none", or the error
    } cases[] = {
        {"HeadBucket", call("HEAD", "/" + dir), "s3express:CreateSession " + arn + dir},
        {"DeleteBucketLifecycle", call("DELETE", "/" + dir + "?lifecycle"),
         "s3express:PutLifecycleConfiguration " + arn + dir},
        {"GetBucketEncryption", call("GET", "/" + dir + "?encryption"),
         "s3express:GetEncryptionConfiguration " + arn + dir},
        {"CreateBucket", call("PUT", "/new--use1-az4--x-s3"),
         "s3express:CreateBucket " + arn + "new--use1-az4--x-s3"},
        {"ListDirectoryBuckets", call("GET", "/"), "s3express:ListAllMyDirectoryBuckets *"},
        {"HeadBucket of a general-purpose bucket", call("HEAD", "/general"), "none"},
        {"a missing bucket", call("HEAD", "/missing--use1-az4--x-s3"), "none"},
        {"GetObject", call("GET", "/" + dir + "/k"), "none"},
        {"UploadPartCopy from a general-purpose version",
         call("PUT", "/" + dir + "/k?partNumber=1&uploadId=u",
              {{"x-amz-copy-source", "/general/a%20b?versionId=1"}}),
         "s3express:CreateSession " + arn + dir + "; s3:GetObjectVersion arn:aws:s3:::general/a b"},
        {"CopyObject from a directory bucket",
         call("PUT", "/" + dir + "/k", {{"x-amz-copy-source", "src--use1-az4--x-s3/a"}}),
         "s3express:CreateSession " + arn + dir + "; s3express:CreateSession " + arn +
             "src--use1-az4--x-s3"},
        {"a copy source without a key",
         call("PUT", "/" + dir + "/k", {{"x-amz-copy-source", "general"}}),
         "InvalidArgument 400 Invalid copy source"},
        {"RenameObject",
         call("PUT", "/" + dir + "/to%20x?renameObject", {{"x-amz-rename-source", "/from%2Fy"}}),
         "s3express:RenameObject arn:aws:s3:::" + dir +
             "/to x; s3express:RenameObject "
             "arn:aws:s3:::" +
             dir + "/from/y"},
        {"RenameObject without source", call("PUT", "/" + dir + "/to?renameObject"),
         "InvalidArgument 400 RenameSource required"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            const Targets found = targets(*s3, c.request);
            // An engaged but empty list would leave the text empty, which matches no row, so it
            // cannot be mistaken for "none".
            if (!found) {
                got = "none";
            } else {
                for (const auto& target : *found) {
                    // The separator goes before every target but the first. The order of the
                    // targets is therefore part of what is compared.
                    if (!got.empty()) got += "; ";
                    got += target.action + " " + target.resource;
                }
            }
        } catch (const AwsError& error) {
            got = error.code + " " + std::to_string(error.status) + " " + error.message;
        }
        EXPECT_EQ(got, c.outcome) << c.name;
    }
}

}  // namespace
}  // namespace quoravin::routes::s3::directory

namespace quoravin::routes::s3::directory {
namespace {

// Fixes the order of the first two checks. The request with a body also lacks an issuer, yet it
// must get the body's error. Bucket "b" does not exist in this service either, and the second
// answer shows that the missing issuer is reported before the bucket is looked up.
TEST(DirectorySessions, RefusalsBeforeTheIssuerIsAsked) {
    auto s3 = empty_s3();
    auto get = put("/b--use1-az4--x-s3?session", {}, "s3express");
    get.method = "GET";
    // Copied after the method is set, so the two requests differ in their body alone.
    auto with_body = get;
    with_body.body = std::string("x");
    EXPECT_EQ(services::s3::testing::outcome([&] { create_session(*s3, nullptr, with_body, "b"); }),
              "InvalidRequest 400 CreateSession has no body");
    EXPECT_EQ(services::s3::testing::outcome([&] { create_session(*s3, nullptr, get, "b"); }),
              "NotImplemented 501 Directory credential provider unavailable");
}

}  // namespace
}  // namespace quoravin::routes::s3::directory
