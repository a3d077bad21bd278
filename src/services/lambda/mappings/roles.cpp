/*
 * Decides at run time whether a mapping's function role still holds the rights the mapping uses,
 * and disables the mapping when it does not. Both public checks pick the actions and the resource,
 * then share one routine that looks up the role, asks for the first denied action and records the
 * refusal. Although the checks are const, a refusal changes the catalog.
 */
#include "services/lambda/mappings/roles.hpp"

#include "models/aws/arn.hpp"
#include "services/clock/clock.hpp"
#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/functions.hpp"

namespace quoravin::services::lambda::mappings {

const std::vector<std::string> queue_actions = {"sqs:ReceiveMessage", "sqs:DeleteMessage",
                                                "sqs:GetQueueAttributes"};
const std::vector<std::string> stream_actions = {"dynamodb:GetRecords", "dynamodb:GetShardIterator",
                                                 "dynamodb:DescribeStream", "dynamodb:ListStreams"};

std::string destination_objects(std::string_view destination) {
    return models::aws::arn_of("s3", "", "", destination.substr(destination.rfind(':') + 1)) + "/*";
}

RoleDecisions::RoleDecisions(std::shared_ptr<const Functions> functions,
                             std::shared_ptr<catalog::MappingCatalog> catalog,
                             std::shared_ptr<const clock::Clock> clock)
    : functions_(std::move(functions)), catalog_(std::move(catalog)), clock_(std::move(clock)) {}

bool RoleDecisions::may_read(const models::lambda_mapping::EventSourceMapping& mapping,
                             std::uint64_t generation) const {
    const auto& source = mapping.event_source_arn;
    return may(mapping, generation,
               models::lambda_mapping::is_queue(source) ? queue_actions : stream_actions, source);
}

bool RoleDecisions::may_send(const models::lambda_mapping::EventSourceMapping& mapping,
                             std::uint64_t generation) const {
    const auto& destination = mapping.settings.destination;
    // Returns before the function is resolved, so a mapping without a destination cannot get a
    // not-found error here.
    if (!destination) return true;
    return may(mapping, generation, {"s3:PutObject"}, destination_objects(*destination));
}

bool RoleDecisions::may(const models::lambda_mapping::EventSourceMapping& mapping,
                        std::uint64_t generation, const std::vector<std::string>& actions,
                        std::string_view resource) const {
    // Likewise skips the lookup, so without roles no check throws for a missing function.
    if (!roles_) return true;
    // The role as the function has it now: an update of the function may have changed it.
    const auto role =
        functions_->resolve(mapping.region, function_reference(mapping.function_arn)).role;
    const auto denied = roles_->first_denied(role, actions, resource);
    if (!denied) return true;
    // The generation is the caller's, handed on with the uuid to tell the catalog which state of
    // the mapping was judged. The reason names the first denied action, not every one.
    catalog_->disable(mapping.uuid, generation,
                      "Lambda function execution role " + role +
                          " does not have permission to call " + *denied + " on " +
                          std::string(resource),
                      clock_->now());
    return false;
}

}  // namespace quoravin::services::lambda::mappings
