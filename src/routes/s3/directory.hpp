// The S3 front's handling of directory buckets before any route runs: recognising the creation
// of a directory bucket, and refusing requests that mix directory-bucket addressing or
// credentials with general-purpose buckets. Stateless; the S3 service object does its own
// locking.
#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "services/s3/directory/call.hpp"
#include "services/s3/directory/renames.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::routes::s3::directory {

// True for a CreateBucket of a directory bucket: a PUT of a bucket-level path with no query
// parameter but "x-id=CreateBucket", whose bucket name ends "--x-s3" or whose body holds
// "<Type>Directory</Type>".
bool is_create(const AwsRequest& request, std::string_view bucket);

// True when `bucket` names an existing directory bucket. Throws a corrupt bucket's AwsError.
bool is_directory_bucket(const services::s3::S3Components& s3, std::string_view bucket);

// True when the request is signed with directory-session credentials that `iam` issued.
bool directory_caller(const services::iam::directory::IamComponents* iam,
                      const AwsRequest& request);

// The IAM targets of a request on a directory bucket: s3express:CreateBucket of a directory
// creation, s3express:ListAllMyDirectoryBuckets, the s3express action of each bucket
// operation (HeadBucket needs s3express:CreateSession), the destination's CreateSession and
// the source's read for copies, the two keys' s3express:RenameObject for a rename. None for
// every other request (the ordinary S3 mapping decides). Throws "InvalidArgument" ("Copy source
// required", "Invalid copy source", "RenameSource required") and the lookups' AwsError.
std::optional<std::vector<models::endpoint::PermissionTarget>> targets(
    const services::s3::S3Components& s3, const AwsRequest& request);

// Nothing for a request without a bucket or one that creates a directory bucket; otherwise the
// bucket must exist ("NoSuchBucket"; CreateSession of a missing bucket is left to its route),
// directory-session credentials ("x-quoravin-verified-access-key" whose session `iam` binds to
// a bucket) reach only directory buckets ("AccessDenied" "Directory credentials cannot access a
// general-purpose bucket"), and the S3 service's directory rules must let the request through
// with the caller's binding. Throws AwsError.
void precheck(const services::s3::S3Components& s3,
              const services::iam::directory::IamComponents* iam, const AwsRequest& request,
              std::string_view bucket, std::string_view key);

// CreateSession (directory_sessions.cpp): credentials of the bucket for the verified caller from
// IAM, in the mode "x-amz-create-session-mode" names (ReadWrite by default; a defaulted mode
// refused with AccessDenied is retried once as ReadOnly). A missing bucket whose name is a valid
// directory name of a zone served here gets credentials bound to the bucket it is about to be
// (good only for creating it until it exists). Throws the table's AwsError and IAM's refusals.
AwsResponse create_session(services::s3::S3Components& s3,
                           const services::iam::directory::IamComponents* iam,
                           const AwsRequest& request, std::string_view bucket);
// CreateBucket of a directory bucket: the creation document must hold exactly Location (Type,
// Name) and Bucket (Type, DataRedundancy) ("MalformedXML"), name a single-zone directory bucket
// and come without ACL, grant or Object Lock headers ("InvalidRequest" "Unsupported directory
// creation options"). Replies 200 with "location" "/<bucket>".
// `creator`: the token of the session fetched before the bucket existed that creates it.
AwsResponse create(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket,
                   const std::optional<std::string>& creator = std::nullopt);
// The token a session fetched for `bucket` before it existed carries, when the request is signed
// with one (`iam` issues directory sessions; null: none): the bucket it creates keeps it, and
// that session then serves the bucket.
std::optional<std::string> creator_token(const services::iam::directory::IamComponents* iam,
                                         const AwsRequest& request, std::string_view bucket);
// The zone a directory CreateBucket names, after the checks of `create` on its document and
// headers; changes nothing. Throws their AwsError.
std::string creation_zone(const AwsRequest& request);
// ListDirectoryBuckets of the request's region: "max-directory-buckets" (default 1000) must be
// an unsigned decimal ("InvalidArgument" "Invalid MaxDirectoryBuckets"); the store checks its
// range and the "continuation-token".
AwsResponse list(const services::s3::S3Components& s3, const AwsRequest& request);

// The object operations of directory buckets (directory_objects.cpp). `append`: a PutObject
// with "x-amz-write-offset-bytes" (an unsigned decimal, else "InvalidArgument" "Invalid
// WriteOffsetBytes") adds its body at that offset; replies 200 with "etag" and
// "x-amz-object-size". `rename`: RenameObject of "x-amz-rename-source" (required, percent-
// decoded, one leading "/" removed; no body) to `key`; replies 200 with an empty body.
AwsResponse append(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::string& key);
AwsResponse rename(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::string& key);
// What the directory-bucket rules read of `request`, its operation judged as the S3 tables
// classify it; for a request on a general-purpose bucket (`directory_bucket` false) only its
// signing name and host, all that bucket's rule reads.
services::s3::directory::DirectoryCall directory_call(const AwsRequest& request,
                                                      bool directory_bucket);
// What a RenameObject's headers say: the conditions on its source ("x-amz-rename-source-if-…")
// and its destination ("if-…"), its client token, and the condition headers its receipt covers.
services::s3::directory::RenameRequest rename_request(const AwsRequest& request);

// An unsigned 64-bit decimal: one optional leading "+", then digits, no overflow.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text);
// Over the element children of `element`, by local name: the first named `name` (an empty node
// when none); its text (none when missing or textless); whether there are exactly two, named
// `first` and `second` in either order.
pugi::xml_node child(const pugi::xml_node& element, std::string_view name);
std::optional<std::string> text(const pugi::xml_node& element, std::string_view name);
bool exact_children(const pugi::xml_node& element, std::string_view first, std::string_view second);

}  // namespace quoravin::routes::s3::directory
