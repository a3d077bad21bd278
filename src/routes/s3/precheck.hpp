// The S3 request prechecks that the request alone decides, in the order the endpoint runs them
// between the checks that read the S3 state: expected owners, where a storage class may appear,
// where Object Lock headers may appear and what they need, compound operations of anonymous
// callers, and the copy source a signed request's policy check reads. Pure functions; each
// throws the precheck's AwsError or returns.
#pragma once

#include <string_view>

#include "models/request.hpp"
#include "models/s3/keys.hpp"
#include "models/s3/operation.hpp"

namespace quoravin::routes::s3::precheck {

using models::s3::operation::Operation;

// "x-amz-expected-bucket-owner" and "x-amz-source-expected-bucket-owner", when present, must
// equal `account` exactly: "AccessDenied" (403) otherwise.
void expected_owners(const AwsRequest& request, std::string_view account);

// PutObject, CopyObject and CreateMultipartUpload: the operations that store a new version.
bool creating(const Operation& operation);

// "x-amz-storage-class" only on PutObject, CopyObject and CreateMultipartUpload:
// "NotImplemented" "Operation is not supported" (501) otherwise.
void storage_class_operation(const AwsRequest& request, const Operation& operation);

// True when the request carries an Object Lock upload header ("x-amz-object-lock-…").
bool object_lock_headers(const AwsRequest& request);

// Object Lock upload headers only on the creating operations: "InvalidRequest" (400) otherwise.
// Runs before the bucket's own Object Lock rules.
void object_lock_operation(const AwsRequest& request, const Operation& operation);

// A PutObject with Object Lock upload headers needs Content-MD5, a checksum header, or an
// "x-amz-trailer" naming one: "InvalidRequest" (400) otherwise. Runs after the bucket's rules.
void object_lock_checksum(const AwsRequest& request, const Operation& operation);

// "AccessDenied" "Anonymous compound operations are unavailable" for an anonymous CopyObject,
// DeleteObjects or UploadPartCopy.
void anonymous_compound(const Operation& operation);

// An anonymous GetObject or HeadObject may not ask for other response headers: "InvalidRequest"
// (400) for any "response-" query parameter.
void anonymous_read_parameters(const AwsRequest& request);

// The source that a signed copy reads: "NotImplemented" (501) without a "/" after the bucket, or
// with a query other than one "versionId"; "InvalidArgument" (400) for a path that is not UTF-8.
models::s3::keys::CopySource copy_source(std::string_view header);

}  // namespace quoravin::routes::s3::precheck
