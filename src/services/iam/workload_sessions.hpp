// Workload sessions: service sessions bound to a Lambda function or an ECS task, issued and
// revoked through WorkloadSessions, and the region such a session places its caller in. Free
// helpers without state; the Iam operations are declared in directory.hpp.
#pragma once

#include <optional>
#include <string_view>

#include "models/error.hpp"
#include "models/region.hpp"
#include "models/workload.hpp"
#include "services/iam/sessions/role_session.hpp"

namespace quoravin::services::iam::workload_sessions {

// The credentials a workload receives of its session.
models::workload::WorkloadCredentials credentials(const sessions::RoleSession& session);

// A refusal of the session store as a workload sees it: "AccessDenied" (the role was deleted or
// replaced) is the untrusted role, "LimitExceeded" the quota, anything else the other variant
// with the error's message.
models::workload::WorkloadCredentialError issue_error(const AwsError& error,
                                                      std::string_view role_arn);

// The region field of a workload ARN (the fourth, running to the end when no fourth ":"
// follows); none with fewer than three ":" or an empty field.
std::optional<Region> arn_region(std::string_view arn);

}  // namespace quoravin::services::iam::workload_sessions
