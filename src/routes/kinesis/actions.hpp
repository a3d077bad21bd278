// The Kinesis rules of the action map: the IAM action and resource of every Kinesis operation
// the endpoint serves. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::kinesis::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// "kinesis:" and the operation on the stream a call names ("StreamARN" as it is, else the
// scope's "stream/" ARN of "StreamName"; "MissingParameter" naming StreamName without either),
// GetRecords on its "StreamARN" or "*", ListStreams on "*"; nothing for any other operation.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::kinesis::actions
