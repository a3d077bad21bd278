/*
 * Resolves the URL or ARN of a queue to its state key within one region, turning a failed lookup
 * into the no_queue error.
 */
#include "services/sqs/lookup.hpp"

#include <utility>

namespace quoravin::services::sqs {

models::error::AwsError no_queue() {
    return models::error::AwsError("QueueDoesNotExist", "The specified queue does not exist", 400);
}

std::string find_queue(const State& state, std::string_view region, std::string_view text) {
    auto found = state.key_of(region, text);
    if (!found) throw no_queue();
    return std::move(*found);
}

}  // namespace quoravin::services::sqs
