// The authorization targets of CloudWatch Logs requests. Pure functions of the operation, the
// scope and the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::logs::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// "logGroupName" when it is text, else "logGroupIdentifier" when it is text; otherwise
// "MissingParameter" naming logGroupName.
std::string group_name(const Input& input);

// The group ARN of a name or ARN: an ARN without its trailing ":*", or the scope's
// "log-group:" ARN of the name.
std::string group(const Scope& scope, std::string_view name_or_arn);

// "logs:" and the operation on the group ("<arn>:*"), the stream, the resource ARN or "*";
// several StartQuery targets, one per group it names. PutSubscriptionFilter goes on with
// "iam:PassRole" on "roleArn" when it is a JSON string.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::logs::actions
