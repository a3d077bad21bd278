// The authorization targets of the messaging services' requests. Pure functions of the
// operation, the scope and the input; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::services::iam::actions::messaging {

// The queue name a `QueueUrl` text names: after the last ":" of an ARN, else after the last "/"
// once trailing "/" are gone.
std::string queue_name(std::string_view queue_url);

// SQS: "sqs:" and the operation without a trailing "Batch", on the queue, its name or "*".
std::optional<Targets> sqs(std::string_view operation, const Scope& scope, const Input& input);

// SNS: "sns:" and the operation (PublishBatch acts as sns:Publish), on the topic or "*".
std::optional<Targets> sns(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::services::iam::actions::messaging
