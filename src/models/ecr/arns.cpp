#include "models/ecr/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::ecr {

std::string repository_arn(std::string_view region, std::string_view account,
                           std::string_view name) {
    return aws::arn_of("ecr", region, account, "repository/" + std::string(name));
}

}  // namespace quoravin::models::ecr
