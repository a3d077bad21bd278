// The authorization targets of SNS requests. Pure functions of the operation, the scope and
// the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::sns::actions {

using services::iam::actions::Input;
using services::iam::actions::Scope;
using services::iam::actions::Target;
using services::iam::actions::Targets;

// "sns:" and the operation (PublishBatch acts as sns:Publish), on the topic or "*".
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::sns::actions
