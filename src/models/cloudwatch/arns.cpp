/*
 * Writes and recognises CloudWatch ARNs by giving the shared service name to the aws helpers and
 * appending the resource name exactly as passed, with no check of its characters.
 */
#include "models/cloudwatch/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::cloudwatch {

namespace {
constexpr std::string_view service = "cloudwatch";
}

std::string alarm_arn(std::string_view region, std::string_view account, std::string_view name) {
    return aws::arn_of(service, region, account, "alarm:").append(name);
}

std::string dashboard_arn(std::string_view account, std::string_view name) {
    return aws::arn_of(service, "", account, "dashboard/").append(name);
}

bool cloudwatch_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::cloudwatch
