#include "models/s3/operation.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"
#include "test_support/request_line.hpp"

namespace quoravin::models::s3::operation {
namespace {

using test_support::request;

struct Case {
    std::string label;
    std::string line;  // "METHOD /path?query"
    std::map<std::string, std::string> headers;
    std::string expected;  // operation name, or "error CODE: message"
    bool object_level = false;
    bool read_only = false;
};

std::string outcome(const AwsRequest& call, Operation* result) {
    return test_support::outcome_line(
        [&] {
            *result = classify(call);
            return std::string(result->name);
        },
        {.form = "error {code}: {message} {status}"});
}

const std::string not_supported_text = "error NotImplemented: Operation is not supported 501";
const std::string duplicate_text = "error InvalidArgument: Duplicate query parameter 400";
const std::string select_text = "error InvalidArgument: Invalid Select request version 400";

TEST(Classify, NamesTheOperationOrRefuses) {
    const std::vector<Case> cases = {
        {"bucket listing", "GET /", {}, "ListBuckets", false, true},
        {"bucket listing paged and filtered",
         "GET /?prefix=eu&bucket-region=eu-west-1&max-buckets=5",
         {},
         "ListBuckets",
         false,
         true},
        {"directory listing by parameter",
         "GET /?max-directory-buckets=5",
         {},
         "ListDirectoryBuckets",
         false,
         true},
        {"directory listing by control host",
         "GET /",
         {{"host", "s3express-control.us-east-1.amazonaws.com"}},
         "ListDirectoryBuckets",
         false,
         true},
        {"a host of the label alone is no control host",
         "GET /",
         {{"host", "s3express-control"}},
         "ListBuckets",
         false,
         true},
        {"PUT without a bucket", "PUT /", {}, not_supported_text},
        {"only slashes name no bucket", "GET ///", {}, "ListBuckets", false, true},
        {"list-type 2", "GET /b?list-type=2", {}, "ListObjectsV2", false, true},
        {"list-type 2 with url encoding",
         "GET /b?list-type=2&encoding-type=url",
         {},
         "ListObjectsV2",
         false,
         true},
        {"list-type 1", "GET /b?list-type=1", {}, "ListObjects", false, true},
        {"list-type 20", "GET /b?list-type=20", {}, "ListObjects", false, true},
        {"trailing slash is bucket level", "PUT /b/", {}, "CreateBucket"},
        {"head bucket", "HEAD /b", {}, "HeadBucket", false, true},
        {"head with a subresource", "HEAD /b?acl", {}, not_supported_text},
        {"POST without subresource", "POST /b", {}, not_supported_text},
        {"duplicate parameter", "GET /b?acl&acl", {}, duplicate_text},
        {"duplicate plain parameter", "GET /b?prefix=a&prefix=b", {}, duplicate_text},
        {"duplicate decides before an unknown name", "GET /b?acl&acl&foo", {}, duplicate_text},
        {"second subresource", "GET /b?acl&cors", {}, not_supported_text},
        {"unknown parameter ignored", "GET /b?foo", {}, "ListObjects", false, true},
        {"unknown parameters beside a subresource",
         "GET /b/k?tagging&x-foo=bar&x-amz-checksum-mode=ENABLED",
         {},
         "GetObjectTagging",
         true,
         true},
        {"checksum mode on a read",
         "GET /b/k?x-amz-checksum-mode=ENABLED&x-id=GetObject",
         {},
         "GetObject",
         true,
         true},
        {"unknown parameter on an upload",
         "PUT /b/k?Content-Type=text%2Fplain",
         {},
         "PutObject",
         true},
        {"duplicate unknown parameter", "GET /b/k?x-foo=a&x-foo=b", {}, duplicate_text},
        {"metadata at bucket level", "GET /b?metadata", {}, not_supported_text},
        {"annotations on a key", "GET /b/k?annotations", {}, not_supported_text},
        {"configuration by id",
         "GET /b?metrics&id=m",
         {},
         "GetBucketMetricsConfiguration",
         false,
         true},
        {"configuration listing",
         "GET /b?metrics",
         {},
         "ListBucketMetricsConfigurations",
         false,
         true},
        {"empty id counts",
         "GET /b?inventory&id",
         {},
         "GetBucketInventoryConfiguration",
         false,
         true},
        {"multi-object delete", "POST /b?delete", {}, "DeleteObjects"},
        {"session", "GET /b?session", {}, "CreateSession", false, true},
        {"delete lifecycle", "DELETE /b?lifecycle", {}, "DeleteBucketLifecycle"},
        {"metadata table create",
         "POST /b?metadataTable",
         {},
         "CreateBucketMetadataTableConfiguration"},
        {"PATCH", "PATCH /b", {}, not_supported_text},
        {"lower-case method", "get /b", {}, not_supported_text},
        {"upload part copy",
         "PUT /b/k?uploadId=u&partNumber=1",
         {{"x-amz-copy-source", "/s/k"}},
         "UploadPartCopy",
         true},
        {"upload part", "PUT /b/k?uploadId=u&partNumber=1", {}, "UploadPart", true},
        {"upload id without part", "PUT /b/k?uploadId=u", {}, not_supported_text},
        {"GET with partNumber", "GET /b/k?partNumber=1", {}, not_supported_text},
        {"HEAD with partNumber", "HEAD /b/k?partNumber=1", {}, not_supported_text},
        {"copy", "PUT /b/k", {{"x-amz-copy-source", "/s/k"}}, "CopyObject", true},
        {"presigned",
         "GET /b/k?X-Amz-Signature=abc&X-Amz-Credential=c&X-Amz-Date=d",
         {},
         "GetObject",
         true,
         true},
        {"presigned name in lower case",
         "GET /b/k?x-amz-signature=abc",
         {},
         "GetObject",
         true,
         true},
        {"prefix X-Amz- alone", "GET /b/k?X-Amz-", {}, "GetObject", true, true},
        {"x-id", "GET /b/k?x-id=GetObject", {}, "GetObject", true, true},
        {"select", "POST /b/k?select&select-type=2", {}, "SelectObjectContent", true, true},
        {"select version 3", "POST /b/k?select&select-type=3", {}, select_text},
        {"select-type without select", "GET /b/k?torrent&select-type=2", {}, select_text},
        {"object lambda reply",
         "POST /WriteGetObjectResponse?x-id=WriteGetObjectResponse",
         {},
         "WriteGetObjectResponse"},
        {"object lambda reply without query",
         "POST /WriteGetObjectResponse",
         {},
         "WriteGetObjectResponse"},
        {"object lambda reply with other x-id",
         "POST /WriteGetObjectResponse?x-id=Other",
         {},
         not_supported_text},
        {"object lambda path with GET is a bucket",
         "GET /WriteGetObjectResponse",
         {},
         "ListObjects",
         false,
         true},
        {"account header", "GET /b", {{"x-amz-account-id", "111111111111"}}, not_supported_text},
        {"control path", "GET /v20180820/x", {}, not_supported_text},
        {"key beginning with a slash", "GET /b//k", {}, "GetObject", true, true},
        {"leading slashes skipped", "DELETE //b/k", {}, "DeleteObject", true},
        {"annotation by name",
         "GET /b/k?annotation&annotationName=n",
         {},
         "GetObjectAnnotation",
         true,
         true},
        {"annotation listing", "GET /b/k?annotation", {}, "ListObjectAnnotations", true, true},
        {"restore", "POST /b/k?restore", {}, "RestoreObject", true},
        {"complete upload", "POST /b/k?uploadId=u", {}, "CompleteMultipartUpload", true},
        {"create upload", "POST /b/k?uploads", {}, "CreateMultipartUpload", true},
        {"uploads listing at bucket level",
         "GET /b?uploads",
         {},
         "ListMultipartUploads",
         false,
         true},
        {"object-only subresource on a bucket", "GET /b?retention", {}, not_supported_text},
        {"bucket-only subresource on a key", "GET /b/k?cors", {}, not_supported_text},
        {"head object", "HEAD /b/k?versionId=1", {}, "HeadObject", true, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        Operation result;
        const auto call = request(item.line, item.headers);
        ASSERT_EQ(outcome(call, &result), item.expected);
        if (item.expected.starts_with("error")) continue;
        EXPECT_EQ(result.object_level, item.object_level);
        EXPECT_EQ(result.read_only, item.read_only);
    }
}

TEST(Classify, ServiceS3ExpressListsDirectoryBuckets) {
    auto call = request("GET /");
    call.service = ServiceName("s3express");
    EXPECT_EQ(classify(call).name, "ListDirectoryBuckets");
}

TEST(IamAction, FollowsVersionsAndSharedConfigurations) {
    struct Row {
        std::string_view operation;
        bool versioned;
        std::string_view action;
    };
    const std::vector<Row> rows = {
        {"GetObject", false, "GetObject"},
        {"GetObject", true, "GetObjectVersion"},
        {"HeadObject", true, "GetObjectVersion"},
        {"SelectObjectContent", false, "GetObject"},
        {"DeleteObjectTagging", true, "DeleteObjectVersionTagging"},
        {"GetObjectAttributes", true, "GetObjectVersionAttributes"},
        {"DeleteBucketCors", false, "PutBucketCORS"},
        {"ListBucketIntelligentTieringConfigurations", false, "GetIntelligentTieringConfiguration"},
        {"DeleteBucketLifecycle", false, "PutLifecycleConfiguration"},
        {"PutBucketLogging", false, "PutBucketLogging"},
        {"PutBucketLogging", true, "PutBucketLogging"},
        {"UploadPartCopy", true, "PutObject"},
        {"HeadBucket", false, "ListBucket"},
        {"ListObjectsV2", false, "ListBucket"},
        {"ListBuckets", false, "ListAllMyBuckets"},
        {"DeleteBucketTagging", false, "PutBucketTagging"},
        {"DeleteBucketMetadataConfiguration", false, "DeleteBucketMetadataTableConfiguration"},
        {"WriteGetObjectResponse", false, "WriteGetObjectResponse"},
        {"Unheard", true, "Unheard"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.operation));
        EXPECT_EQ(Operation{row.operation}.iam_action(row.versioned), row.action);
    }
}

// A request judged once carries its operation; readers take it (or its refusal) from there, and
// classify only a request that carries none.
TEST(Of, ReadsTheJudgmentTheRequestCarries) {
    auto judged = request("GET /b/k");
    judged.operation = judge(judged);
    // The request as it was judged is changed afterwards: the judgment still holds.
    judged.method = "DELETE";
    EXPECT_EQ(of(judged).name, "GetObject");
    EXPECT_TRUE(of(judged).object_level);
    EXPECT_TRUE(of(judged).read_only);

    auto refused = request("GET /b/k?uploads&uploads");
    const auto kept = *judge(refused);
    ASSERT_TRUE(kept.refusal);
    refused.operation = std::make_shared<const models::request::Operation>(kept);
    refused.query.clear();
    try {
        of(refused);
        FAIL() << "the carried refusal is thrown";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, kept.refusal->code);
        EXPECT_EQ(error.status, 400);
    }

    EXPECT_EQ(of(request("PUT /b/k")).name, "PutObject");
}

TEST(Classify, VersionedMeansAVersionIdParameter) {
    EXPECT_TRUE(versioned(request("GET /b/k?versionId")));
    EXPECT_FALSE(versioned(request("GET /b/k?versionid=1")));
}

}  // namespace
}  // namespace quoravin::models::s3::operation
