// The authorization targets of SNS requests. Pure functions of the operation, the scope and
// the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::sns::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// "sns:" and the operation (PublishBatch acts as sns:Publish), on the topic or "*".
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::sns::actions
