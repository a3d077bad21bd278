/*
 * Prefixes each name with its RDS resource type and leaves the rest of the ARN to aws::arn_of. The
 * name goes in exactly as passed, so "orders" becomes "db:orders" and any lower-casing must happen
 * before the call.
 */
#include "models/rds/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::rds {

std::string instance_arn(std::string_view region, std::string_view account,
                         std::string_view identifier) {
    return aws::arn_of("rds", region, account, "db:" + std::string(identifier));
}

std::string snapshot_arn(std::string_view region, std::string_view account,
                         std::string_view identifier) {
    return aws::arn_of("rds", region, account, "snapshot:" + std::string(identifier));
}

std::string subnet_group_arn(std::string_view region, std::string_view account,
                             std::string_view name) {
    return aws::arn_of("rds", region, account, "subgrp:" + std::string(name));
}

}  // namespace quoravin::models::rds
