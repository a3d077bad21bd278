/*
 * Puts "certificate/" before the id and leaves the rest of the ARN to the shared builder.
 */
#include "models/acm/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::acm {

std::string certificate_arn(std::string_view region, std::string_view account,
                            std::string_view id) {
    return aws::arn_of("acm", region, account, "certificate/" + std::string(id));
}

}  // namespace quoravin::models::acm
