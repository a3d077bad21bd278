// The liveness answer of the "/_quoravin/health" route: served for any method, without
// authentication or audit. A pure function, safe from any thread.
#pragma once

#include "models/request.hpp"

namespace quoravin::routes::gateway {

inline constexpr std::string_view health_path = "/_quoravin/health";

// 200, "application/json", no extra headers, body {"status":"ok"}.
AwsResponse health();

}  // namespace quoravin::routes::gateway
