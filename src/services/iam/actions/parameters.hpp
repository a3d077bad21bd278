// The authorization targets of the requests of the parameter services: SSM Parameter Store and
// Secrets Manager. Pure functions of the operation, the scope and the input; safe from any
// thread.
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

// The secret a text names: an ARN as it is, else the scope's "secret:" ARN of the name.
std::string secret(const Scope& scope, std::string_view text);

// Secrets Manager: "secretsmanager:" and the operation, on the secret, its name or "*";
// BatchGetSecretValue also reads every secret it names (or "*" when it names them by filter).
std::optional<Targets> secrets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::services::iam::actions::parameters
