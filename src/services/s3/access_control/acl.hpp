// S3 access control lists of buckets and object versions: the ACL record and its stored JSON
// form, the canonical user ID and the owner of a bucket, enforced object ownership, the rules
// every ACL passes, and the effective ACL of a bucket or version. Plain values and pure
// functions (object_acl reads the S3 service); safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/s3/records.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::acl {

inline constexpr std::string_view all_users = "http://acs.amazonaws.com/groups/global/AllUsers";
inline constexpr std::string_view authenticated_users =
    "http://acs.amazonaws.com/groups/global/AuthenticatedUsers";
// The stored ACL of an object version, one of its record's headers.
inline constexpr std::string_view object_acl_header = "x-quoravin-object-acl";
inline constexpr std::size_t max_grants = 100;

struct Grantee {
    enum class Kind { Canonical, Group };
    Kind kind = Kind::Canonical;
    std::string value;  // the canonical user ID or the group URI

    bool operator==(const Grantee&) const = default;
};

struct Grant {
    Grantee grantee;
    std::string permission;  // "READ", "WRITE", "READ_ACP", "WRITE_ACP" or "FULL_CONTROL"

    bool operator==(const Grant&) const = default;
};

struct Acl {
    std::string owner;  // canonical user ID of the owner
    std::vector<Grant> grants;

    bool operator==(const Acl&) const = default;

    // The stored JSON form: {"owner":…,"grants":[{"grantee":{KIND:…},"permission":…}]}.
    std::string bytes() const;
    // Reads the stored form ("InternalFailure" "Invalid persisted ACL" for anything else) and
    // validates it against `owner` with the bucket rules.
    static Acl decode(std::string_view bytes, std::string_view owner);
};

// "InvalidArgument" "Invalid ACL or unsupported grant" (400).
models::error::AwsError invalid();
// "NotImplemented" "Email and unknown cross-account ACL grants are unavailable" (501).
models::error::AwsError unsupported_grantee();
// "AccessDenied" "Access Denied" (403).
models::error::AwsError denied();

// The canonical user ID of `account`: 64 lower-case hexadecimal digits, the same on every call.
std::string canonical_id(std::string_view account);
// The canonical ID of the bucket's owner: its "x-quoravin-owner-account" setting, else `account`.
std::string owner(const models::s3::Bucket& bucket, std::string_view account);
// The owner's FULL_CONTROL grant alone.
Acl private_acl(std::string_view owner);
// Every grantee is the ACL's owner (an ACL without grants too).
bool owner_only(const Acl& acl);
// Whether any grant names a group.
bool has_group_grant(const Acl& acl);
// The bucket's ObjectOwnership is "BucketOwnerEnforced": ACLs are off.
bool enforced(const models::s3::Bucket& bucket);
// The OwnershipControls document names "BucketOwnerEnforced" as its ObjectOwnership.
bool enforcing(std::string_view ownership_document);

// The owner is `owner`, at most 100 grants, known permissions ("WRITE" not on an object), and
// only the owner and the two groups as grantees. Throws the first failing rule's error.
void validate(const Acl& acl, std::string_view owner, bool object);

// The effective ACL of the bucket: private under enforced ownership or when none is stored.
Acl bucket_acl(const models::s3::Bucket& bucket, std::string_view account);
// The effective ACL of the addressed version. Throws "NoSuchBucket", "NoSuchKey",
// "NoSuchVersion", "MethodNotAllowed" and the stored ACL's errors.
Acl object_acl(const S3Components& s3, std::string_view bucket, const std::string& key,
               const std::optional<std::string>& version);
// Whether an object may be stored with `acl` in the bucket: "AccessControlListNotSupported"
// under enforced ownership for an ACL not owner-only, "AccessDenied" under the bucket's
// BlockPublicAcls for a group grant.
void check_upload(const models::s3::Bucket& bucket, const Acl& acl);

}  // namespace quoravin::services::s3::acl
