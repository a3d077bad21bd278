// The authorization targets of the requests of the parameter services: Secrets Manager. Pure
// functions of the operation, the scope and the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::services::iam::actions::parameters {

// The secret a text names: an ARN as it is, else the scope's "secret:" ARN of the name.
std::string secret(const Scope& scope, std::string_view text);

// Secrets Manager: "secretsmanager:" and the operation, on the secret, its name or "*";
// BatchGetSecretValue also reads every secret it names (or "*" when it names them by filter).
std::optional<Targets> secrets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::services::iam::actions::parameters
