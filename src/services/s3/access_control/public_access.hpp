// The account-level public access flags as S3 reads them: the provider (the interface of
// services/invocation/ that the service assembly installs), and the request check that refuses
// public ACLs while the account blocks them. Implementations must be safe to call from any
// thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "services/invocation/public_access_flags.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::acl {

using PublicAccessProvider = invocation::PublicAccessFlags;

// The ACL a request asks for, as the request layer reads it once: its "x-amz-acl" and
// "x-amz-grant-" headers (lower-case names), the AccessControlPolicy body of a PUT ?acl (none
// for any other request), and whether the request names an object.
struct RequestedAcl {
    std::map<std::string, std::string> headers;
    std::optional<std::string> document;
    bool object = false;
};

// While the account blocks public ACLs (`block`, or the installed provider's flag): the ACL of
// the request (its document for a PUT ?acl, else its ACL headers) may grant no group. Throws
// "AccessDenied" (403) and the ACL's parse errors.
void account_precheck(const S3Components& s3, const RequestedAcl& requested, bool block);

}  // namespace quoravin::services::s3::acl
