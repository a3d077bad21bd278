// Service sessions: the emulator issues itself a session of a customer's role so that one of its
// own services (the S3 metadata projection, Object Lambda, Lambda and ECS containers) acts with
// that role. The role's trust policy must admit the service's principal. Free functions without
// state; the Sessions component (sessions/component.hpp) issues the sessions with them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/iam/records.hpp"
#include "models/workload.hpp"
#include "services/policy/matching.hpp"

namespace quoravin::services::iam::service_sessions {

inline constexpr std::int64_t min_duration = 60;
inline constexpr std::int64_t max_duration = 3600;

// The input of Iam::store_service_session.
struct ServiceSessionRequest {
    std::vector<std::string> policies;
    std::optional<models::workload::WorkloadBinding> workload;
    // An S3 Access Grants session's binding; with it the store's refusals are the grant
    // session's own ("Grant session encoding failed", "Session key collision", "Location role
    // was deleted").
    std::optional<nlohmann::json> grant_binding;
    models::iam::Role role;
    std::string session_name;
    std::int64_t duration = 0;  // seconds
};

// "AccessDenied" (403) "Execution role does not trust this service".
AwsError untrusted();

// The context of a trust decision: aws:SourceAccount, aws:PrincipalServiceName and, when given,
// aws:SourceArn.
services::policy::matching::Context trust_context(std::string_view account,
                                                  std::string_view service,
                                                  const std::optional<std::string>& source_arn);

// The trust policy with every statement that names no resource applied to `role_arn`, as compact
// JSON. Throws untrusted() for a text that is not JSON, has no "Statement" or holds a statement
// that is not an object.
std::string scoped_trust(std::string_view policy, std::string_view role_arn);

// Throws untrusted() unless 60 <= duration <= 3600 and duration <= the role's maximum.
void validate_duration(std::int64_t duration, std::int64_t role_maximum);

}  // namespace quoravin::services::iam::service_sessions
