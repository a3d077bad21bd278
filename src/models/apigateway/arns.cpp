/*
 * Builds both ARN families on the one shared `arn_of`, leaving the layout to it; the domain name
 * form goes through `resource_arn` and so takes over its empty account.
 */
#include "models/apigateway/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::apigateway {

std::string resource_arn(std::string_view region, std::string_view path) {
    return aws::arn_of("apigateway", region, "", path);
}

std::string domain_name_arn(std::string_view region, std::string_view name) {
    return resource_arn(region, "/domainnames/" + std::string(name));
}

std::string execute_api_arn(std::string_view region, std::string_view account,
                            std::string_view resource) {
    return aws::arn_of("execute-api", region, account, resource);
}

}  // namespace quoravin::models::apigateway
