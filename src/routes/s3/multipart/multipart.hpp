// The S3 routes of multipart uploads: CreateMultipartUpload, UploadPart, UploadPartCopy,
// CompleteMultipartUpload, AbortMultipartUpload, and the two listings ListParts and
// ListMultipartUploads with their XML replies. Stateless functions; the S3 service object does
// its own locking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/s3/records.hpp"
#include "models/xml.hpp"
#include "services/s3/multipart/completion.hpp"

namespace quoravin::services::s3 {
class S3Components;
}

namespace quoravin::routes::s3::multipart {

// The object-level multipart operation of `request` (a query with "uploads" or "uploadId") on
// `bucket` and the decoded `key`. Throws AwsError, except that a completion failing with a
// status of 500 or more answers HTTP 200 with the `Error` document.
AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::string& key);

// The parts and per-part checksums of a `CompleteMultipartUpload` document. Throws
// "MalformedXML" "Malformed XML" (400) for a document that is not one, and "NotImplemented"
// "Operation is not supported" (501) for a checksum element of an unsupported algorithm.
services::s3::multipart::Completion read_completion(std::string_view document);

// An unsigned 16-bit decimal: an optional "+", then digits only, at most 65535.
std::optional<std::uint16_t> part_number(std::string_view text);

// ListParts of the upload: the parts after "part-number-marker", at most "max-parts".
AwsResponse list_parts(const services::s3::S3Components& s3, const models::request::Pairs& query,
                       std::string_view bucket, const std::string& key,
                       const std::string& upload_id);
// ListMultipartUploads of the bucket: its uploads after the key and upload-id markers, with
// prefix, delimiter and URL encoding, at most "max-uploads".
AwsResponse list_uploads(const services::s3::S3Components& s3, const models::request::Pairs& query,
                         std::string_view bucket);
// The page size of `name` in `query`: 1000 when absent, an unsigned decimal capped at 1000.
// Throws "InvalidArgument" "Invalid multipart argument" (400).
std::uint64_t limit(const models::request::Pairs& query, std::string_view name);
// `parent` with its `Initiator`: the verified creator's ARN and its last path segment, else
// "quoravin" twice.
XmlNode& initiator(XmlNode& parent, const models::s3::Headers& headers);

// The error of every malformed multipart argument.
AwsError invalid_argument();

}  // namespace quoravin::routes::s3::multipart
