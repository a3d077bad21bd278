// CloudTrail's IAM rows: LookupEvents, named by "x-amz-target", on "*"; no other call is listed.
// Given to the action map by the descriptor; a pure function, safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::cloudtrail::actions {

// The targets of a call. Throws `not_authorized()` (not covered) for a call without
// "x-amz-target" or naming another operation.
std::optional<routes::actions::Targets> targets(const AwsRequest& request,
                                                const std::string& account);

}  // namespace quoravin::routes::cloudtrail::actions
