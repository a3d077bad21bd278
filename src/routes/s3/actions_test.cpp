/*
 * Checks the mapping from S3 requests to IAM targets with a table of request lines, headers and
 * bodies. `rendered` flattens the result of `targets`, or the error it throws, into one string, so
 * that permissions and refusals are compared in the same way. A second, smaller test covers the
 * exemption from a decision.
 */
#include "routes/s3/actions.hpp"

#include <gtest/gtest.h>

#include "test_support/request_line.hpp"

namespace quoravin::routes::s3::actions {
namespace {

using test_support::request;

// Joins the targets as "action resource" with " | " between them, in the order returned, so the
// comparison also fixes that order. An AwsError becomes "code: message"; other exceptions pass
// through and fail the test. An empty list reads "none", which keeps it apart from an empty
// string.
std::string rendered(const AwsRequest& call) {
    try {
        std::string text;
        for (const auto& target : targets(call))
            text += (text.empty() ? "" : " | ") + target.action + " " + target.resource;
        return text.empty() ? "none" : text;
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
}

TEST(S3Targets, FollowTheOperationHeadersAndBody) {
    // Shared by the rows that must be refused, whatever the cause, so a caller cannot tell an
    // ambiguous query from a malformed delete document.
    const std::string refused = "AccessDenied: Caller is not authorized to perform this operation";
    struct Case {
        // `line` is the method, a space and the path with its query, still percent-encoded as on
        // the wire.
        std::string label, line;
        // Names are written in lower case, the form in which `targets` looks them up.
        std::map<std::string, std::string> headers;
        std::string body, expected;
    };
    // Expected targets start with the operation's own action, followed by those for access point,
    // ACL, governance bypass, retention, legal hold, attributes and copy source. Several rows come
    // in pairs that mark a boundary. "a%20b" is decoded in a path but kept as sent in a delete
    // body. An ACL header adds a target to a put or a bucket creation but not to a read. The
    // bypass header counts as "true" and not as "True". "%ff" is a byte that cannot occur in
    // UTF-8, so that row expects InvalidArgument instead of the refusal.
    const std::vector<Case> cases = {
        {"bucket listing", "GET /", {}, "", "s3:ListAllMyBuckets *"},
        {"PUT of the root", "PUT /", {}, "", refused},
        {"decoded key", "GET /b/a%20b", {}, "", "s3:GetObject arn:aws:s3:::b/a b"},
        {"bucket", "GET /b", {}, "", "s3:ListBucket arn:aws:s3:::b"},
        {"bucket with slash", "GET /b/", {}, "", "s3:ListBucket arn:aws:s3:::b"},
        {"leading slashes", "GET //b/k", {}, "", "s3:GetObject arn:aws:s3:::b/k"},
        {"bucket name not decoded", "HEAD /b%41", {}, "", "s3:ListBucket arn:aws:s3:::b%41"},
        {"key not UTF-8", "GET /b/%ff", {}, "", "InvalidArgument: Invalid UTF-8 in key"},
        {"versioned read", "GET /b/k?versionId=3", {}, "", "s3:GetObjectVersion arn:aws:s3:::b/k"},
        {"unclassifiable", "HEAD /b?acl", {}, "", refused},
        {"two subresources", "GET /b?acl&cors", {}, "", refused},
        {"unknown parameter ignored",
         "GET /b/k?x-amz-checksum-mode=ENABLED",
         {},
         "",
         "s3:GetObject arn:aws:s3:::b/k"},
        {"duplicate parameter", "GET /b?acl&acl", {}, "", refused},
        {"put with acl and legal hold",
         "PUT /b/k",
         {{"x-amz-acl", "private"}, {"x-amz-object-lock-legal-hold", "ON"}},
         "",
         "s3:PutObject arn:aws:s3:::b/k | s3:PutObjectAcl arn:aws:s3:::b/k | "
         "s3:PutObjectLegalHold arn:aws:s3:::b/k"},
        {"create bucket with a grant",
         "PUT /b",
         {{"x-amz-grant-read", "id=1"}},
         "",
         "s3:CreateBucket arn:aws:s3:::b | s3:PutBucketAcl arn:aws:s3:::b"},
        {"acl header on a read adds nothing",
         "GET /b/k",
         {{"x-amz-acl", "private"}},
         "",
         "s3:GetObject arn:aws:s3:::b/k"},
        {"governance bypass",
         "DELETE /b/k?versionId=1",
         {{"x-amz-bypass-governance-retention", "true"}},
         "",
         "s3:DeleteObjectVersion arn:aws:s3:::b/k | s3:BypassGovernanceRetention arn:aws:s3:::b/k"},
        {"governance bypass True",
         "DELETE /b/k",
         {{"x-amz-bypass-governance-retention", "True"}},
         "",
         "s3:DeleteObject arn:aws:s3:::b/k"},
        {"retention on an upload",
         "POST /b/k?uploads",
         {{"x-amz-object-lock-retain-until-date", "2030-01-01T00:00:00Z"}},
         "",
         "s3:PutObject arn:aws:s3:::b/k | s3:PutObjectRetention arn:aws:s3:::b/k"},
        {"object attributes",
         "GET /b/k?attributes",
         {},
         "",
         "s3:GetObjectAttributes arn:aws:s3:::b/k | s3:GetObject arn:aws:s3:::b/k"},
        {"object attributes of a version",
         "GET /b/k?attributes&versionId=1",
         {},
         "",
         "s3:GetObjectVersionAttributes arn:aws:s3:::b/k | s3:GetObjectVersion arn:aws:s3:::b/k"},
        {"access point",
         "GET /b/k",
         {{"x-quoravin-s3-access-point", "arn:ap"}},
         "",
         "s3:GetObject arn:aws:s3:::b/k | s3:GetObject arn:ap/object/k"},
        {"access point at bucket level",
         "GET /b",
         {{"x-quoravin-s3-access-point", "arn:ap"}},
         "",
         "s3:ListBucket arn:aws:s3:::b | s3:ListBucket arn:ap"},
        {"copy of a version",
         "PUT /b/k",
         {{"x-amz-copy-source", "/src/k%20x?versionId=1"}},
         "",
         "s3:PutObject arn:aws:s3:::b/k | s3:GetObjectVersion arn:aws:s3:::src/k x"},
        {"copy without leading slash",
         "PUT /b/k",
         {{"x-amz-copy-source", "src/k"}},
         "",
         "s3:PutObject arn:aws:s3:::b/k | s3:GetObject arn:aws:s3:::src/k"},
        {"copy source with two pairs",
         "PUT /b/k",
         {{"x-amz-copy-source", "/src/k?versionId=1&partNumber=2"}},
         "",
         refused},
        {"copy source with another pair",
         "PUT /b/k",
         {{"x-amz-copy-source", "/src/k?other=1"}},
         "",
         refused},
        {"part copy",
         "PUT /b/k?uploadId=u&partNumber=1",
         {{"x-amz-copy-source", "/src/k"}},
         "",
         "s3:PutObject arn:aws:s3:::b/k | s3:GetObject arn:aws:s3:::src/k"},
        {"multi-object delete",
         "POST /b?delete",
         {},
         "<Delete><Object><Key>a%20b</Key></Object><Object><Key>c</Key>"
         "<VersionId>1</VersionId></Object></Delete>",
         "s3:DeleteObject arn:aws:s3:::b/a%20b | s3:DeleteObjectVersion arn:aws:s3:::b/c"},
        {"multi-object delete with namespace and depth",
         "POST /b?delete",
         {},
         "<x:Delete xmlns:x=\"u\"><G><x:Object><x:Key>k</x:Key></x:Object></G></x:Delete>",
         "s3:DeleteObject arn:aws:s3:::b/k"},
        {"object without key",
         "POST /b?delete",
         {},
         "<Delete><Object><Key>a</Key></Object><Object><VersionId>1</VersionId></Object></Delete>",
         refused},
        {"object with empty key",
         "POST /b?delete",
         {},
         "<Delete><Object><Key></Key></Object></Delete>",
         refused},
        {"no objects", "POST /b?delete", {}, "<Delete><Quiet>true</Quiet></Delete>", refused},
        {"body not XML", "POST /b?delete", {}, "<Delete>", refused},
    };
    for (const auto& item : cases) {
        // Adds the row's label to a failure message; the strings alone would not show which row
        // failed, as many expect the same text.
        SCOPED_TRACE(item.label);
        // EXPECT lets the loop go on after a mismatch, so one run reports all the rows that
        // differ.
        EXPECT_EQ(rendered(request(item.line, item.headers, item.body)), item.expected);
    }
}

// CreateSession alone passes without a decision; a call that names no operation is decided
// (and refused by the rows).
TEST(S3Targets, CreateSessionNeedsNoDecision) {
    // The path and method match those of the next call, so it is the `session` parameter alone
    // that turns the answer to true.
    EXPECT_TRUE(needs_no_decision(request("GET /b?session", {}, "")));
    EXPECT_FALSE(needs_no_decision(request("GET /b", {}, "")));
    // False here means that the request still has to go through `targets`, not that it is allowed.
    EXPECT_FALSE(needs_no_decision(request("GET /b?foo", {}, "")));
}

}  // namespace
}  // namespace quoravin::routes::s3::actions
