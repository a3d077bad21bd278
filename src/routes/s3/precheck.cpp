/*
 * Refuses S3 requests on their headers, query and operation name, without reading stored state.
 * The checks do not call one another in sequence, so precedence between two refusals is set by the
 * caller's order. The storage class and Object Lock rules share one test for creating operations,
 * and the checksum rule builds on the same Object Lock header test.
 */
#include "routes/s3/precheck.hpp"

#include <algorithm>
#include <array>

#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::s3::precheck {

namespace {

using namespace std::string_view_literals;
using models::s3::operation::not_supported;

// Serves two lookups: as request header names, and as the entries a trailer may announce.
constexpr std::array checksum_headers = {"x-amz-checksum-crc32"sv, "x-amz-checksum-crc32c"sv,
                                         "x-amz-checksum-sha1"sv, "x-amz-checksum-sha256"sv,
                                         "x-amz-checksum-crc64nvme"sv};

bool listed(std::string_view name) {
    return std::find(checksum_headers.begin(), checksum_headers.end(), name) !=
           checksum_headers.end();
}

// The request carries Content-MD5, a checksum header, or a trailer naming a checksum header.
bool carries_checksum(const AwsRequest& request) {
    if (request.headers.contains("content-md5")) return true;
    if (std::any_of(checksum_headers.begin(), checksum_headers.end(),
                    [&](auto name) { return request.headers.contains(std::string(name)); })) {
        return true;
    }
    const auto trailer = request.header("x-amz-trailer");
    // A trailer that is not valid UTF-8 counts as naming no checksum, rather than raising an error
    // of its own.
    if (!trailer || !models::utf8::valid(*trailer)) return false;
    std::string_view entries = *trailer;
    while (true) {
        const auto comma = entries.find(',');
        // For "x-amz-meta-a, x-amz-checksum-crc32c " the first comma is at 12, that entry does not
        // match, and 13 characters are dropped. The next find gives npos, substr takes the rest,
        // and trimming the blanks makes it match. Empty entries just fail to match.
        if (listed(models::utf8::trim_white_space(entries.substr(0, comma)))) return true;
        if (comma == std::string_view::npos) return false;
        entries.remove_prefix(comma + 1);
    }
}

}  // namespace

bool creating(const Operation& operation) {
    return operation.name == "PutObject" || operation.name == "CopyObject" ||
           operation.name == "CreateMultipartUpload";
}

// An absent header passes. The bucket owner is compared first, so it is the one reported when both
// differ.
void expected_owners(const AwsRequest& request, std::string_view account) {
    if (const auto owner = request.header("x-amz-expected-bucket-owner");
        owner && *owner != account)
        throw AwsError("AccessDenied", "Expected bucket owner does not match", 403);
    if (const auto owner = request.header("x-amz-source-expected-bucket-owner");
        owner && *owner != account) {
        throw AwsError("AccessDenied", "Expected source bucket owner does not match", 403);
    }
}

void storage_class_operation(const AwsRequest& request, const Operation& operation) {
    // Presence alone decides: even "STANDARD" is refused on a read.
    if (request.headers.contains("x-amz-storage-class") && !creating(operation))
        throw not_supported();
}

bool object_lock_headers(const AwsRequest& request) {
    return std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        // The 18 characters include the final hyphen, so any header under that prefix counts,
        // whatever its value.
        return header.first.size() >= 18 && header.first.starts_with("x-amz-object-lock-");
    });
}

void object_lock_operation(const AwsRequest& request, const Operation& operation) {
    if (object_lock_headers(request) && !creating(operation)) {
        throw AwsError("InvalidRequest",
                       "Object Lock upload headers are not valid for this operation", 400);
    }
}

void object_lock_checksum(const AwsRequest& request, const Operation& operation) {
    // CopyObject and CreateMultipartUpload pass without a checksum. Only the presence of one is
    // tested here, not whether it matches the body.
    if (object_lock_headers(request) && operation.name == "PutObject" &&
        !carries_checksum(request)) {
        throw AwsError("InvalidRequest",
                       "Object Lock uploads require Content-MD5 or a supported checksum", 400);
    }
}

// Looks at the operation alone; the caller must have established that the request is anonymous.
void anonymous_compound(const Operation& operation) {
    if (operation.name == "CopyObject" || operation.name == "DeleteObjects" ||
        operation.name == "UploadPartCopy") {
        throw AwsError("AccessDenied", "Anonymous compound operations are unavailable", 403);
    }
}

void anonymous_read_parameters(const AwsRequest& request) {
    // Neither the method nor the anonymous flag is read here, so calling this for a signed read
    // would refuse its "response-" parameters too.
    for (const auto& pair : request.query) {
        if (pair.first.starts_with("response-")) {
            throw AwsError("InvalidRequest",
                           "Request specific response headers cannot be used for anonymous GET "
                           "requests.",
                           400);
        }
    }
}

models::s3::keys::CopySource copy_source(std::string_view header) {
    auto source = models::s3::keys::copy_source(header);
    // "/s" has no key and "/s/k?versionId=1&partNumber=2" has more than a version, so both end
    // here. Errors from the parser itself pass through unchanged.
    if (!source.key || !source.plain_query()) throw not_supported();
    return source;
}

}  // namespace quoravin::routes::s3::precheck
