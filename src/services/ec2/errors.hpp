// The refusals that several EC2 operations share, so that a missing or malformed resource reads
// the same whichever operation meets it. Plain functions without side effects; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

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

// A "….NotFound" refusal (404) "The {what} '{id}' does not exist", called with the ID.
struct NotFound {
    std::string_view code;
    std::string_view what;

    AwsError operator()(std::string_view id) const;
};

inline constexpr NotFound vpc_not_found{"InvalidVpcID.NotFound", "vpc ID"};
inline constexpr NotFound subnet_not_found{"InvalidSubnetID.NotFound", "subnet ID"};
inline constexpr NotFound route_table_not_found{"InvalidRouteTableID.NotFound", "routeTable ID"};
inline constexpr NotFound association_not_found{"InvalidAssociationID.NotFound", "association ID"};
inline constexpr NotFound gateway_not_found{"InvalidInternetGatewayID.NotFound",
                                            "internetGateway ID"};
inline constexpr NotFound group_not_found{"InvalidGroup.NotFound", "security group"};
inline constexpr NotFound rule_not_found{"InvalidSecurityGroupRuleId.NotFound",
                                         "security group rule ID"};
inline constexpr NotFound acl_not_found{"InvalidNetworkAclID.NotFound", "network ACL ID"};
inline constexpr NotFound instance_not_found{"InvalidInstanceID.NotFound", "instance ID"};
inline constexpr NotFound key_pair_not_found{"InvalidKeyPair.NotFound", "key pair"};
inline constexpr NotFound key_pair_id_not_found{"InvalidKeyPair.NotFound", "key pair ID"};
// "The image id '[{id}]' does not exist", the same text the image catalog gives.
AwsError image_not_found(std::string_view id);

// `id` when it is "i-" and one or more ASCII hexadecimal digits (either case); else throws
// "InvalidInstanceID.Malformed" (400) with the message: Invalid id: "{id}"
std::string checked_instance_id(std::string_view id);

}  // namespace quoravin::services::ec2::errors
