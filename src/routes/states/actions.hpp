// The Step Functions rows of the action map: "states:" and the operation on the state machine
// or execution ARN the call names ("*" for ListStateMachines), and "iam:PassRole" on the role
// that CreateStateMachine and UpdateStateMachine hand to the machine. Given to the action map by
// the descriptor; pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::states::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Targets;

// The targets of `operation`; nothing (not covered) for an operation these rows do not list.
// Throws "MissingParameter" for a required member that is absent or not a text.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::states::actions
