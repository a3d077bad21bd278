// The lookup of the queue a request names by URL or ARN, refused as every SQS operation refuses a
// queue that does not exist. Pure functions over the state; safe wherever the state may be read.
#pragma once

#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/sqs/records.hpp"

namespace quoravin::services::sqs {

// "QueueDoesNotExist".
models::error::AwsError no_queue();

// The key of the queue of `region` that the URL or ARN `text` names; else "QueueDoesNotExist".
std::string find_queue(const State& state, std::string_view region, std::string_view text);

}  // namespace quoravin::services::sqs
