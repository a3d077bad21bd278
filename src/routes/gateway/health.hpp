// The liveness answer of the "/_quoravin/health" route: served for any method, without
// authentication or audit. A pure function, safe from any thread.
#pragma once

#include "models/request.hpp"

namespace quoravin::routes::gateway {

inline constexpr std::string_view health_path = "/_quoravin/health";
// The operator route of IAM policy generation (gateway.hpp, generate_policy).
inline constexpr std::string_view policy_generation_path = "/_quoravin/iam/policy-generation";

// 200, "application/json", no extra headers, body {"status":"ok"}.
AwsResponse health();

}  // namespace quoravin::routes::gateway
