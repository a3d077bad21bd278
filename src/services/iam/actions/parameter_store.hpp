// The authorization targets of the Parameter Store's requests: "ssm:" and the operation on the
// parameters, the service setting or "*" they name. Pure functions of the operation, the scope
// and the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::services::iam::actions::parameters {

// The parameter a text names: the scope's "parameter/" ARN of the name without its selector
// and leading "/"; an ARN of another scope as it is.
std::string parameter(const Scope& scope, std::string_view text);

// SSM Parameter Store: one target per operation, on the parameter, the setting or "*";
// GetParameters and DeleteParameters one per name.
std::optional<Targets> ssm(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::services::iam::actions::parameters
