// The RDS rows of the action map: each action of the API is "rds:" and the action on the ARN of
// the instance, snapshot or subnet group it names (by the identifier the service itself would
// look up: an instance's after its last ":db:", every name lower-cased), on "*" when it names
// none, or on the ResourceName of the tag actions. Given to the action map by the descriptor;
// pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::rds::actions {

using routes::actions::Targets;

// The targets of a call for `account`; nothing (not covered) for an action these rows do not
// list. An instance's creation or change goes on with "iam:PassRole" on "MonitoringRoleArn"
// (to Enhanced Monitoring) and on the role "DomainIAMRoleName" names (to RDS). Throws "MissingParameter" for a call without "Action", or a tag action without
// "ResourceName".
std::optional<Targets> targets(const AwsRequest& request, const std::string& account);

}  // namespace quoravin::routes::rds::actions
