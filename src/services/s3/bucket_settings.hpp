// BucketSettings: the component of the S3 service that creates and deletes buckets and changes
// their stored settings and ACLs, each one commit of the bucket in the S3 state under its gate,
// through the face the state hands it (stored_changes.hpp). Keeps no state of its own; safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/stored_changes.hpp"

namespace quoravin::services::s3 {

namespace acl {
struct Acl;
}

class BucketSettings : engine::Component<S3Components> {
  public:
    // Reads the buckets through `s3` and changes them through `changes`, both the state's.
    BucketSettings(S3Components& s3, StoredChanges& changes) : Component(s3), changes_(changes) {}

    // Creates the bucket `name` in `region`, owned by the account, after checking the name and
    // the location constraint against the region; re-creating an existing bucket is accepted
    // only when both it and the request are in "us-east-1". `acl` (stored bytes, checked by
    // the caller) becomes the setting "acl". With `object_lock` the new bucket is versioned
    // and holds the minimal Object Lock configuration. Throws "InvalidBucketName",
    // "IllegalLocationConstraintException", "BucketAlreadyOwnedByYou" or the commit's error.
    void create_bucket_with_acl(std::string_view name, std::string_view region,
                                const std::optional<std::string>& location_constraint,
                                bool object_lock = false, std::optional<std::string> acl = {});
    // Deletes an empty bucket (open multipart uploads do not count) and purges the blobs its
    // record referred to. Throws "NoSuchBucket", "BucketNotEmpty" or the commit's error.
    void delete_bucket(std::string_view name);

    // A copy of the bucket's stored setting `name`. Throws "NoSuchBucket" or the setting's
    // `settings::absent` error.
    std::string setting(std::string_view bucket, std::string_view name) const;
    // Checks `document` as the setting `name` (settings::validate, then the rules that read the
    // bucket) and stores it exactly as given, replacing any earlier one. Throws the first
    // failing rule's AwsError or the commit's; nothing is stored then.
    void put_setting(std::string_view bucket, std::string_view name, std::string document);
    // Removes the setting `name` (no error when it is not stored). "versioning" and
    // "object-lock" cannot be removed: "InvalidRequest" (400).
    void delete_setting(std::string_view bucket, std::string_view name);
    // PutBucketAcl (no key) and PutObjectAcl, one change under the bucket's gate. Throws the
    // ACL's validation errors, "AccessControlListNotSupported" under enforced ownership,
    // "AccessDenied" for a group grant under BlockPublicAcls, the lookup's and the commit's.
    void put_acl(std::string_view bucket, const std::optional<std::string>& key,
                 const std::optional<std::string>& version, const acl::Acl& acl);

  private:
    StoredChanges& changes_;
};

}  // namespace quoravin::services::s3
