/*
 * Builds queue ARNs and their region prefixes through the shared ARN helpers, with the service
 * field fixed to arn_service.
 */
#include "models/sqs/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::sqs {

std::string queue_arn(std::string_view region, std::string_view account, std::string_view name) {
    return aws::arn_of(arn_service, region, account, name);
}

std::string region_prefix(std::string_view region) {
    return aws::arn_region_prefix(arn_service, region);
}

}  // namespace quoravin::models::sqs
