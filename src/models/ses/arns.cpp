/*
 * Builds SES ARNs by fixing the service to "ses" and leaving the rest of the layout to the shared
 * ARN builder.
 */
#include "models/ses/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::ses {

std::string ses_arn(std::string_view region, std::string_view account, std::string_view path) {
    return aws::arn_of("ses", region, account, path);
}

std::string identity_arn(std::string_view region, std::string_view account, std::string_view name) {
    return ses_arn(region, account, "identity/").append(name);
}

}  // namespace quoravin::models::ses
