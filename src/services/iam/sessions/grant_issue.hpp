// S3 Access Grants sessions: the trust check of a location role and what its issuance's refusals
// say. The operations are Sessions' (component.hpp); free functions without state.
#pragma once

#include <string>
#include <string_view>

#include "services/iam/sessions/store.hpp"

namespace quoravin::services::iam::sessions {

// The service principal that location roles trust.
inline constexpr std::string_view access_grants_service = "access-grants.s3.amazonaws.com";
// The shortest and longest access grant session, in seconds.
inline constexpr std::int64_t min_grant_duration = 900;
inline constexpr std::int64_t max_grant_duration = 43200;

// The trust policy as the check decides it: "Statement" a list (a single or missing statement
// becomes a list of that one value), a "Principal" with a "Service" member replaced by
// {"AWS": that value}, every statement's "Resource" "*"; compact JSON. Throws "AccessDenied"
// (403) "Invalid location trust policy" for a text that is not a JSON object.
std::string grant_trust(std::string_view policy);

// The refusals of storing an access grant session.
IssueMessages grant_session_messages();

}  // namespace quoravin::services::iam::sessions
