// ACL grants in authorization: which S3 actions each permission stands for, the policy document
// that the group grants of an ACL amount to, and the request that the context of a copy's source
// is computed from. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/request.hpp"
#include "services/s3/access_control/acl.hpp"

namespace quoravin::services::s3::acl {

// The IAM actions of `permission` in a bucket ACL or an object ACL, in table order; none for an
// unknown permission (and for "WRITE" of an object).
std::vector<std::string> acl_actions(std::string_view permission, bool object);

// One grant as it counts on a resource: at bucket level or at object level.
struct Entry {
    Grant grant;
    bool object = false;
};

// The JSON policy document of the entries' group grants on `resource` (ascending member names);
// nothing when no entry makes a statement. AuthenticatedUsers statements hold only for an IAM or
// STS principal.
std::optional<std::string> grant_policy(const std::vector<Entry>& entries,
                                        std::string_view resource);

// The request whose keys decide the target `resource` of `action`: for a GetObject or
// GetObjectVersion of the object a copy source names, that object's own read (its path and
// versionId); otherwise the request as it is. Throws "InvalidArgument" "Invalid ACL or
// unsupported grant" for a copy source that does not decode or has another query.
models::request::AwsRequest authorization_request(const models::request::AwsRequest& request,
                                                  std::string_view action,
                                                  std::string_view resource);

}  // namespace quoravin::services::s3::acl
