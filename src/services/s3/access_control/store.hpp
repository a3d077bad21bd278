// The rules of storing ACLs with new object versions and new buckets: the ACL headers of an
// upload turned into the stored "x-quoravin-object-acl", checked again on the bucket a commit
// files the version in, and the ACL of a bucket being created. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"
#include "services/s3/access_control/acl.hpp"

namespace quoravin::services::s3::acl {

// Replaces the upload's "x-amz-acl" and "x-amz-grant-" headers by the stored ACL (the private
// one when there are none). Throws "AccessControlListNotSupported" (400) under enforced
// ownership for anything but "bucket-owner-full-control", the parse errors and
// `check_upload`'s. Callers discard the headers on an error.
void normalize_headers(const models::s3::Bucket& bucket, std::string_view account,
                       models::s3::Headers& headers);

// Repeats `check_upload` for a version about to be published in `bucket`, and refuses a group
// grant while the account blocks public ACLs (`account_blocks`). A delete marker or a version
// without a stored ACL passes.
void validate_object(const models::s3::Bucket& bucket, std::string_view account,
                     const models::s3::Object& object, bool account_blocks);

// The ACL of a new bucket: valid for the account's canonical ID, and without a group grant
// while the account blocks public ACLs.
void validate_bucket_creation(const Acl& acl, std::string_view account, bool account_blocks);

}  // namespace quoravin::services::s3::acl
