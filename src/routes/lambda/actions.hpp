// The authorization targets of Lambda requests. Pure functions of the operation, the scope, the
// input and the request (whose path names the function); safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::lambda::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// The third "/"-piece of the path (empty pieces count, leading and trailing "/" removed),
// percent-decoded; empty when the path has fewer pieces.
std::string path_identifier(std::string_view path);

// models::lambda::function_arn (qualified when a qualifier is named) for the reference the
// identifier and qualifier name; the identifier unchanged when it names no function.
std::string function(const Scope& scope, std::string_view identifier,
                     const std::optional<std::string>& qualifier);

// The operation on the resource, then "iam:PassRole" on `Role` when the input has one.
Targets with_role(std::string_view operation, std::string resource, const Input& input);

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input,
                               const AwsRequest& request);

}  // namespace quoravin::routes::lambda::actions
