// ACL grants in authorization: which S3 actions each permission stands for, and the policy
// document that the group grants of an ACL amount to. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace quoravin::services::s3::acl
