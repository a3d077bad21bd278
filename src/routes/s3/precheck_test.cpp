/*
 * Runs a table of requests through the prechecks and compares one line of text per request. A
 * helper classifies the request, applies the checks in sequence and yields either a pass line or
 * the refusal's code, message and status. Since the first throw ends the sequence, the table pins
 * the order of the checks as well as their individual rules.
 */
#include "routes/s3/precheck.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"
#include "test_support/request_line.hpp"

namespace quoravin::routes::s3::precheck {
namespace {

using test_support::request;

// The account that the owner headers are compared with; rows that should match build their header
// from it.
const std::string account = "000000000000";

// The state-free checks in the order the endpoint runs them; the first refusal is the answer.
std::string verdict(const AwsRequest& call) {
    // Everything that may throw, classification included, sits inside this lambda, so that
    // outcome_line can turn a refusal into text instead of letting it end the test.
    const auto checks = [&]() -> std::string {
        const auto operation = models::s3::operation::classify(call);
        // Must stay ahead of the storage class check: a GET with a wrong owner and a storage class
        // is expected to report the owner.
        expected_owners(call, account);
        storage_class_operation(call, operation);
        object_lock_operation(call, operation);
        // Follows the operation check, so a lock header on a GET is reported as invalid for the
        // operation and not as lacking a checksum.
        object_lock_checksum(call, operation);
        // The copy source is parsed for signed calls alone; an anonymous copy has already been
        // refused by its operation name.
        if (call.anonymous) {
            anonymous_compound(operation);
        } else if (const auto source = call.header("x-amz-copy-source")) {
            const auto parsed = copy_source(*source);
            // Puts the parsed source into the result, so a row checks the decoding too:
            // "/s/a%20b?versionId=1" gives "pass arn:aws:s3:::s/a b version".
            return "pass " + parsed.arn() + (parsed.names_version() ? " version" : "");
        }
        return "pass";
    };
    return test_support::outcome_line(checks, {.form = "{code} {message} {status}"});
}

// To add a rule, add a row with the exact line expected; a change in wording, status or order of a
// refusal fails the rows that name it.
TEST(S3Precheck, StateFreeChecksInOrder) {
    const std::string not_supported = "NotImplemented Operation is not supported 501";
    // The line holds the method and target, and the operation follows from it together with the
    // headers: "PUT /b/k" is a copy once x-amz-copy-source is present.
    struct Case {
        std::string label, line;
        std::map<std::string, std::string> headers;
        bool anonymous = false;
        std::string expected;
    };
    // Several rows sit on a boundary. A trailing blank after the account fails the exact owner
    // comparison. The trailer row has its checksum second and padded with blanks, so it needs both
    // the splitting and the trimming. The multipart row passes with a lock header and no checksum
    // because that rule covers PutObject alone. In the last row %ff decodes to a byte that UTF-8
    // never uses, so the parser's InvalidArgument is expected in place of NotImplemented.
    const std::vector<Case> cases = {
        {"expected owner equal",
         "GET /b",
         {{"x-amz-expected-bucket-owner", account}},
         false,
         "pass"},
        {"expected owner differs",
         "GET /b",
         {{"x-amz-expected-bucket-owner", "111111111111"}},
         false,
         "AccessDenied Expected bucket owner does not match 403"},
        {"expected owner with a blank",
         "GET /b",
         {{"x-amz-expected-bucket-owner", account + " "}},
         false,
         "AccessDenied Expected bucket owner does not match 403"},
        {"source owner differs",
         "PUT /b/k",
         {{"x-amz-copy-source", "/s/k"}, {"x-amz-source-expected-bucket-owner", "1"}},
         false,
         "AccessDenied Expected source bucket owner does not match 403"},
        {"owner before storage class",
         "GET /b/k",
         {{"x-amz-expected-bucket-owner", "1"}, {"x-amz-storage-class", "GLACIER"}},
         false,
         "AccessDenied Expected bucket owner does not match 403"},
        {"storage class on a read",
         "GET /b/k",
         {{"x-amz-storage-class", "STANDARD"}},
         false,
         not_supported},
        {"storage class on an upload",
         "POST /b/k?uploads",
         {{"x-amz-storage-class", "GLACIER"}},
         false,
         "pass"},
        {"lock header on a read",
         "GET /b/k",
         {{"x-amz-object-lock-mode", "GOVERNANCE"}},
         false,
         "InvalidRequest Object Lock upload headers are not valid for this operation 400"},
        {"lock header without checksum",
         "PUT /b/k",
         {{"x-amz-object-lock-mode", "GOVERNANCE"}},
         false,
         "InvalidRequest Object Lock uploads require Content-MD5 or a supported checksum 400"},
        {"lock header with a trailer naming crc32c",
         "PUT /b/k",
         {{"x-amz-object-lock-mode", "GOVERNANCE"},
          {"x-amz-trailer", "x-amz-meta-a, x-amz-checksum-crc32c "}},
         false,
         "pass"},
        {"lock header with Content-MD5",
         "PUT /b/k",
         {{"x-amz-object-lock-legal-hold", "ON"}, {"content-md5", "x"}},
         false,
         "pass"},
        {"lock header on a multipart upload needs no checksum",
         "POST /b/k?uploads",
         {{"x-amz-object-lock-mode", "GOVERNANCE"}},
         false,
         "pass"},
        {"anonymous copy",
         "PUT /b/k",
         {{"x-amz-copy-source", "/s/k"}},
         true,
         "AccessDenied Anonymous compound operations are unavailable 403"},
        {"anonymous multi-object delete",
         "POST /b?delete",
         {},
         true,
         "AccessDenied Anonymous compound operations are unavailable 403"},
        {"anonymous read", "GET /b/k", {}, true, "pass"},
        {"copy of a version",
         "PUT /b/k",
         {{"x-amz-copy-source", "/s/a%20b?versionId=1"}},
         false,
         "pass arn:aws:s3:::s/a b version"},
        {"copy source without key",
         "PUT /b/k",
         {{"x-amz-copy-source", "/s"}},
         false,
         not_supported},
        {"copy source with versionId and partNumber",
         "PUT /b/k",
         {{"x-amz-copy-source", "/s/k?versionId=1&partNumber=2"}},
         false,
         not_supported},
        {"copy source not UTF-8",
         "PUT /b/k",
         {{"x-amz-copy-source", "/s/%ff"}},
         false,
         "InvalidArgument Invalid UTF-8 in key 400"},
    };
    for (const auto& item : cases) {
        // Adds the row's label to a failure message, which would otherwise show just the two
        // strings.
        SCOPED_TRACE(item.label);
        auto call = request(item.line, item.headers);
        // Set after construction, since the helper is given just the line and headers; it must
        // precede verdict, which branches on it.
        call.anonymous = item.anonymous;
        EXPECT_EQ(verdict(call), item.expected);
    }
}

}  // namespace
}  // namespace quoravin::routes::s3::precheck
