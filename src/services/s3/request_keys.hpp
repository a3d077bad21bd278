// The condition keys that an S3 request gives its authorization from the request alone: the
// fixed account keys, the source address, the listing parameters, the ACL, copy and encryption
// headers, and the tags the request asks to set. The keys read from stored state (bucket policy,
// resource and existing-object tags, Object Lock clock) are the S3 service's. Pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/request.hpp"
#include "models/tag.hpp"

namespace quoravin::services::s3::request_keys {

using Context = models::authorization::ConditionContext;
using models::tag::Tag;

// "s3:ResourceAccount" and "aws:ResourceAccount" = [account]; "aws:SecureTransport" = ["false"].
void add_fixed(Context& context, std::string_view account);

// "aws:SourceIp" from the gateway's peer address; "aws:SecureTransport" = ["true"] for a request
// the gateway marks as received over TLS; "s3:prefix", "s3:delimiter", "s3:max-keys" and
// "s3:VersionId" from the first query parameter of each name; the "s3:x-amz-acl",
// "s3:x-amz-copy-source" and server-side encryption keys from their headers; and, unless the
// request is a PUT of a "tagging" document (whose tags the caller reads from the body), the
// request tags of the "x-amz-tagging" header. A key set here replaces the earlier values.
void add_request(Context& context, const AwsRequest& request);

// The tags of an "x-amz-tagging" header: form-encoded pairs, "+" a blank, duplicates kept.
std::vector<Tag> header_tags(std::string_view header);

// "s3:RequestObjectTagKeys" and "aws:TagKeys" = every key in order, duplicates kept; then
// "s3:RequestObjectTag/KEY" and "aws:RequestTag/KEY" = [value], the last value of a repeated key.
// Nothing for an empty tag set.
void add_request_tags(Context& context, const std::vector<Tag>& tags);

}  // namespace quoravin::services::s3::request_keys
