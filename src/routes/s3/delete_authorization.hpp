// The full check of an S3 multi-object delete, object by object: S3's item authorization, which
// its descriptor hands the gateway, and the integrity header the delete must carry. Free
// functions over the shared caller authority; safe from any request thread.
#pragma once

#include "models/caller_authority.hpp"
#include "models/endpoint.hpp"
#include "models/request.hpp"

namespace quoravin::routes::s3::delete_authorization {

using models::caller_authority::CallerAuthority;
using models::caller_authority::VerifiedIdentity;

// A multi-object delete carries "content-md5", "x-amz-checksum-crc32", "x-amz-checksum-sha256"
// or "x-amz-checksum-crc64nvme"; checked before its body is read. Throws "InvalidRequest"
// "Content-MD5 or a supported checksum is required" (400).
void require_integrity(const AwsRequest& request);

// Each `Object` of the body is decided as a DELETE of its key (and version), and the refused
// ones are written to the request as the denied-deletes header ("[]" when none), for the delete
// to answer them one by one. Throws "MalformedXML" (400) for a root other than `Delete` or an
// `Object` without a `Key` text, the body decoder's errors, and any failure of a decision other
// than a refusal (403).
void authorize_items(const CallerAuthority& authority, AwsRequest& request,
                     const VerifiedIdentity& identity, const models::endpoint::Endpoint& endpoint);

// S3's item authorization: a DeleteObjects call is decided by authorize_items (true); any
// other call, and one that names no S3 operation, is left to the decision of the whole (false).
bool authorize(const CallerAuthority& authority, AwsRequest& request,
               const VerifiedIdentity& identity, const models::endpoint::Endpoint& endpoint);

}  // namespace quoravin::routes::s3::delete_authorization
