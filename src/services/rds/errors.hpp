// The refusals of a missing DB instance and a missing DB subnet group, which the service, its
// catalog, its instance lifecycle and its request layer all give. Pure functions; safe from any
// thread.
#pragma once

#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::rds::service {

// "DBInstanceNotFound" (404) "DBInstance {identifier} not found."
AwsError instance_not_found(std::string_view identifier);
// "DBSubnetGroupNotFoundFault" (404) "DB Subnet group '{name}' not found."
AwsError subnet_group_not_found(std::string_view name);

}  // namespace quoravin::services::rds::service
