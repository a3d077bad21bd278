// The authorization targets of EventBridge requests. Pure functions of the operation, the scope
// and the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::events::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// The bus of a name: "default" when absent; an ARN as it is; else the scope's "event-bus/" ARN.
std::string bus(const Scope& scope, const std::optional<std::string>& name);
// The rule of a bus text and name: "rule/<name>" on the default bus, else
// "rule/<bus>/<name>" with the bus text's part after its last "/".
std::string rule(const Scope& scope, const std::optional<std::string>& bus, std::string_view name);

// "events:" and the operation on the rule, the bus or "*"; one "events:PutEvents" per bus that
// PutEvents names, in byte order. PutRule goes on with "iam:PassRole" on "RoleArn" when it is a
// JSON string.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::events::actions
