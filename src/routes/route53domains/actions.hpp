// The authorization targets of Route 53 Domains requests. Pure functions of the operation;
// safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::route53domains::actions {

// "route53domains:" and the operation, on "*" (domains have no ARN); none for an operation the
// endpoint does not list.
std::optional<routes::actions::Targets> targets(std::string_view operation);

}  // namespace quoravin::routes::route53domains::actions
