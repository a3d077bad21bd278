/*
 * Builds a key's ARN by appending its id to the prefix from aws::arn_of.
 */
#include "models/kms/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::kms {

std::string key_arn(std::string_view region, std::string_view account, std::string_view id) {
    return aws::arn_of("kms", region, account, "key/").append(id);
}

}  // namespace quoravin::models::kms
