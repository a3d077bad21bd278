// S3 access control lists, as far as the bucket calls need them: the account's canonical user
// ID. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::s3::acl {

// The canonical user ID of `account`: 64 lower-case hexadecimal digits, the same on every call.
std::string canonical_id(std::string_view account);

}  // namespace quoravin::services::s3::acl
