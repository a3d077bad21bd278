// The authorization targets of SQS requests. Pure functions of the operation, the scope and
// the input, which is the call's one decoding (decoding.hpp) in either protocol, never the raw
// parameters; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::sqs::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Target;
using routes::actions::Targets;

// The queue name a `QueueUrl` text names: after the last ":" of an ARN, else after the last "/"
// once trailing "/" are gone.
std::string queue_name(std::string_view queue_url);

// "sqs:" and the operation without a trailing "Batch", on the queue, its name or "*"; then
// "sqs:SendMessage" on the queue SQS will send to for the caller: a StartMessageMoveTask's
// DestinationArn, the dead-letter queue of a RedrivePolicy that CreateQueue or
// SetQueueAttributes sets.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::sqs::actions
