// The toy's IAM rows: "toy:<operation>" on the value the call names,
// "arn:aws:toy:<region>:<account>:value/<name>" ("value/*" when it names none). Given to the
// action map by the descriptor; pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::toy::actions {

// The targets of a call for `account`; an empty list (no target, so refused) for a call whose
// "x-amz-target" names no toy operation.
std::optional<routes::actions::Targets> targets(const AwsRequest& request,
                                                const std::string& account);

}  // namespace quoravin::routes::toy::actions
