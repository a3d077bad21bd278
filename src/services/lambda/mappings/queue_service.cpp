/*
 * Forwards both calls unchanged to the shared SQS service and adds no locking, retry or error
 * translation, so replies and exceptions reach the caller as the service gives them.
 */
#include "services/lambda/mappings/queue_service.hpp"

#include "services/sqs/sqs.hpp"

namespace quoravin::services::lambda::mappings {

std::string SqsQueues::resolve_url_for_arn(std::string_view region, std::string_view arn) {
    return sqs_->resolve_url_for_arn(region, arn);
}

nlohmann::json SqsQueues::execute(std::string_view region, std::string_view operation,
                                  const nlohmann::json& input) {
    return sqs_->execute(region, operation, input);
}

}  // namespace quoravin::services::lambda::mappings
