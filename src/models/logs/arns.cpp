/*
 * Builds and recognises log ARNs through the shared ARN helpers, with one service constant behind
 * both so that they agree on the service field.
 */
#include "models/logs/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::logs {

namespace {
constexpr std::string_view service = "logs";
}

std::string log_group_arn(std::string_view region, std::string_view account,
                          std::string_view name) {
    return aws::arn_of(service, region, account, "log-group:").append(name);
}

bool logs_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::logs
