/*
 * Writes and recognises topic ARNs by passing the shared ARN helpers one service name, so the full
 * ARN, the region prefix and the check agree on it.
 */
#include "models/sns/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::sns {

namespace {
constexpr std::string_view service = "sns";
}

std::string topic_arn(std::string_view region, std::string_view account, std::string_view name) {
    return aws::arn_of(service, region, account, name);
}

std::string region_prefix(std::string_view region) {
    return aws::arn_region_prefix(service, region);
}

bool sns_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::sns
