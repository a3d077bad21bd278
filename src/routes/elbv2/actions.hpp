// The ELBv2 rules of the action map: every operation of the API is the IAM action
// "elasticloadbalancing:" and the operation, on "*". Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::elbv2::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Targets;

// The one target of an operation the API lists; nothing for any other name.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::elbv2::actions
