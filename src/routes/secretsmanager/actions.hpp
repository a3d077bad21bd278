// The authorization targets of Secrets Manager requests. Pure functions of the operation, the
// scope and the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::secretsmanager::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// The secret a text names: an ARN as it is, else the scope's "secret:" ARN of the name.
std::string secret(const Scope& scope, std::string_view text);

// "secretsmanager:" and the operation, on the secret, its name or "*"; BatchGetSecretValue also
// reads every secret it names (or "*" when it names them by filter); RotateSecret goes on with
// "iam:PassRole" on "ExternalSecretRotationRoleArn" when it is a JSON string.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::secretsmanager::actions
