// The refusals that several EC2 operations share, so that a missing or malformed resource reads
// the same whichever operation meets it. Plain functions without side effects; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "models/ec2/catalog.hpp"
#include "models/error.hpp"

namespace quoravin::services::ec2::errors {

// "DependencyViolation" (400) "The {kind} '{id}' has dependencies and cannot be deleted."
AwsError dependency(std::string_view kind, std::string_view id);
// "InvalidID" (400) "The ID '{id}' is not valid"
AwsError invalid_id(std::string_view id);
// "InvalidParameterValue" (400) "Value ({value}) for parameter {parameter} is invalid. This is
// not a valid CIDR block."
AwsError invalid_cidr(std::string_view parameter, std::string_view value);
// "IncorrectInstanceState" (400) "The instance '{id}' is not in a state from which it can be
// {action}."
AwsError incorrect_state(std::string_view id, std::string_view action);

// The wording of a missing resource, shared with the services that read EC2's resources
// (models/ec2/catalog.hpp).
using models::ec2::catalog::acl_not_found;
using models::ec2::catalog::association_not_found;
using models::ec2::catalog::gateway_not_found;
using models::ec2::catalog::group_not_found;
using models::ec2::catalog::instance_not_found;
using models::ec2::catalog::key_pair_id_not_found;
using models::ec2::catalog::key_pair_not_found;
using models::ec2::catalog::NotFound;
using models::ec2::catalog::route_table_not_found;
using models::ec2::catalog::rule_not_found;
using models::ec2::catalog::subnet_not_found;
using models::ec2::catalog::vpc_not_found;
// "The image id '[{id}]' does not exist", the same text the image catalog gives.
AwsError image_not_found(std::string_view id);

// `id` when it is "i-" and one or more ASCII hexadecimal digits (either case); else throws
// "InvalidInstanceID.Malformed" (400) with the message: Invalid id: "{id}"
std::string checked_instance_id(std::string_view id);

}  // namespace quoravin::services::ec2::errors
