// What S3 Express directory sessions are made of: their lifetime and the scope policy that
// confines one to its bucket. Stateless; safe from any thread. The issuance itself is
// Sessions::issue_directory_session (component.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::services::iam::sessions {

// A directory session lives at most this long (and never beyond its issuer's own session).
inline constexpr std::int64_t directory_session_seconds = 300;

// The scope policy of a directory session on `bucket`: "ReadOnly" allows the 5 read actions,
// every other mode the 9 read and write actions, on the bucket and its objects.
std::string directory_scope_policy(std::string_view bucket, std::string_view mode);

}  // namespace quoravin::services::iam::sessions
