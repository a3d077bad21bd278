// The authorization targets of SSM Parameter Store requests. Pure functions of the operation,
// the scope and the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::ssm::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// The parameter a text names: the scope's "parameter/" ARN of the name without its selector
// and leading "/"; an ARN of another scope as it is.
std::string parameter(const Scope& scope, std::string_view text);

// One target per operation, on the parameter, the setting or "*"; GetParameters and
// DeleteParameters one per name.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::ssm::actions
