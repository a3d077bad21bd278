// The S3 handlers of object operations that no other folder holds (the operation table,
// operation_routes.hpp, names them): PutObject from a buffered body, CopyObject, DeleteObject,
// DeleteObjects, GetObjectAttributes, the object tagging and RestoreObject. Stateless; the S3
// service object does its own locking.
#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/s3/records.hpp"
#include "services/s3/delete_items.hpp"

namespace quoravin::services::s3 {
class S3Components;
}

namespace quoravin::routes::s3::objects {

// PutObject of the request's (decoded, verified) body: the stored headers and tags from the
// request, the conditional write, and the reply's ETag, encryption headers and version id.
AwsResponse put(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                const std::string& key);

// The object an "x-amz-copy-source" value names: leading "/" dropped, the path percent-decoded,
// bucket and key split at the first "/", and the version of a "?versionId=" query (the first
// one; any other parameter is refused). Throws "InvalidArgument" "Invalid copy source" (400) or
// "Invalid UTF-8 in key".
struct CopySource {
    std::string bucket;
    std::string key;
    std::optional<std::string> version;
    bool with_query = false;  // something followed the "?"
};
CopySource copy_source(std::string_view header);

// The "x-amz-copy-source-if-…" conditions weighed against the source record as a read weighs
// its own: "PreconditionFailed" (412) "At least one precondition failed" for a failed If-Match
// or If-Unmodified-Since, "Copy condition failed" for a failed If-None-Match or
// If-Modified-Since.
void copy_conditions(const AwsRequest& request, const models::s3::Object& source);

// CopyObject of the "x-amz-copy-source" version into `key`: the copy-source conditions, the
// metadata and tagging directives, the destination's storage class and encryption, and the
// source streamed into the same conditional write as PutObject. Answers `CopyObjectResult` with
// "x-amz-version-id" ("null" without one). Throws "InvalidArgument" (invalid copy source,
// directive or key), "InvalidRequest" "Cannot copy object onto itself", "PreconditionFailed"
// (412) and the read's and write's errors.
AwsResponse copy(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                 const std::string& key);

// DeleteObject: 204 with "x-amz-version-id" and "x-amz-delete-marker" where they apply.
AwsResponse remove(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::string& key);

// DeleteObjects of the request's `Delete` document: each object deleted on its own (a failure
// becomes that object's `Error` entry), the objects the gateway refused (the denied-deletes
// header) answered "AccessDenied" untouched, and the `DeleteResult` in request order, without
// `Deleted` entries when quiet. Throws "InvalidRequest" (400) without an integrity header,
// "MalformedXML" (400) for a bad document (nothing deleted) and "InternalFailure" (500) for a
// denied list that does not parse.
AwsResponse delete_many(services::s3::S3Components& s3, const AwsRequest& request,
                        std::string_view bucket);
// The gateway's denied list: a JSON array of [key, version id or null]; none without a header.
// Throws "InternalFailure" "Invalid deletion authorization" (500) for any other shape.
std::vector<services::s3::delete_items::Item> denied_deletes(
    const std::optional<std::string>& header);
// GetObjectAttributes: the attributes named in "x-amz-object-attributes" ("ETag",
// "StorageClass", "ObjectSize", comma-separated, each trimmed, repeats answered twice) of the
// version the request addresses, with "x-amz-version-id" and "last-modified". Throws the read's
// errors, "InvalidArgument" (400) without the header and "NotImplemented" (501) for any other
// name, an empty one included.
AwsResponse attributes(services::s3::S3Components& s3, const AwsRequest& request,
                       std::string_view bucket, const std::string& key);
// Object tagging of the addressed version: GET answers its `Tagging` document, PUT replaces its
// tags from the body (at most 10), DELETE empties them (204); each with "x-amz-version-id"
// ("null" for a version without id). Throws the read's errors first, the tagging document's
// errors, and "NotImplemented" (501) for another method.
AwsResponse tagging(services::s3::S3Components& s3, const AwsRequest& request,
                    std::string_view bucket, const std::string& key);
// What a RestoreObject document asks for: `Days` (0 when absent) and `Tier` ("Standard" when
// absent, else its text untouched).
struct RestoreRequest {
    std::uint32_t days = 0;
    std::string tier = "Standard";
};
// RestoreObject of the addressed version, as the request's document asks: the archive's status
// (202 for a new restore, 200 for one already made) with an empty body. Throws the document's
// and the archive's errors.
AwsResponse restore_object(services::s3::S3Components& s3, const AwsRequest& request,
                           std::string_view bucket, const std::string& key);
// Reads a RestoreObject body. Throws, in this order of checks: "MalformedXML" (400) "Invalid
// restore request" (not a well-formed UTF-8 document without a type declaration), "Expected
// RestoreRequest" (another root), "NotImplemented" (501) "Unsupported restore request field" (an
// element other than RestoreRequest, Days, Tier and GlacierJobParameters), "MalformedXML"
// "Invalid restore field structure" (a field out of place), "Invalid duplicate or missing
// restore fields" (a field twice), then the day count's refusal.
RestoreRequest restore_request(std::string_view body);
// The day count of a `Days` element: decimal digits with at most one leading "+", within 32
// bits unsigned. Throws "InvalidArgument" "Invalid restore days" (400) otherwise.
std::uint32_t restore(const pugi::xml_node& days);
}  // namespace quoravin::routes::s3::objects
