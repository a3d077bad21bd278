/*
 * Writes and recognises secret ARNs from one service name, so the builder and the prefix check
 * cannot drift apart on that part.
 */
#include "models/secretsmanager/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::secretsmanager {

namespace {
constexpr std::string_view service = "secretsmanager";
}

std::string secret_arn(std::string_view region, std::string_view account, std::string_view id) {
    return aws::arn_of(service, region, account, "secret:").append(id);
}

bool secretsmanager_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::secretsmanager
