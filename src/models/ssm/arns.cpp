/*
 * Builds both ARNs through the shared aws::arn_of, supplying the service name and the start of the
 * resource part.
 */
#include "models/ssm/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::ssm {

namespace {
constexpr std::string_view service = "ssm";
}

std::string parameter_arn_prefix(std::string_view region, std::string_view account) {
    return aws::arn_of(service, region, account, "parameter/");
}

std::string service_setting_arn(std::string_view region, std::string_view account,
                                std::string_view id) {
    // No separator is added: the id "/a/b" ends the ARN with "servicesetting/a/b".
    return aws::arn_of(service, region, account, "servicesetting").append(id);
}

}  // namespace quoravin::models::ssm
