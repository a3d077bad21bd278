#include "services/ec2/errors.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "models/ec2/catalog.hpp"
#include "models/error.hpp"

namespace quoravin::services::ec2::errors {
namespace {

std::string text(std::string_view part) { return std::string(part); }

AwsError not_found(std::string_view code, std::string_view what, std::string_view id) {
    return AwsError(text(code), "The " + text(what) + " '" + text(id) + "' does not exist", 404);
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

AwsError dependency(std::string_view kind, std::string_view id) {
    return AwsError(
        "DependencyViolation",
        "The " + text(kind) + " '" + text(id) + "' has dependencies and cannot be deleted.", 400);
}

AwsError invalid_id(std::string_view id) {
    return AwsError("InvalidID", "The ID '" + text(id) + "' is not valid", 400);
}

AwsError invalid_cidr(std::string_view parameter, std::string_view value) {
    return AwsError("InvalidParameterValue",
                    "Value (" + text(value) + ") for parameter " + text(parameter) +
                        " is invalid. This is not a valid CIDR block.",
                    400);
}

AwsError incorrect_state(std::string_view id, std::string_view action) {
    return AwsError("IncorrectInstanceState",
                    "The instance '" + text(id) + "' is not in a state from which it can be " +
                        text(action) + ".",
                    400);
}

AwsError vpc_not_found(std::string_view id) {
    return not_found("InvalidVpcID.NotFound", "vpc ID", id);
}

AwsError subnet_not_found(std::string_view id) {
    return not_found("InvalidSubnetID.NotFound", "subnet ID", id);
}

AwsError route_table_not_found(std::string_view id) {
    return not_found("InvalidRouteTableID.NotFound", "routeTable ID", id);
}

AwsError association_not_found(std::string_view id) {
    return not_found("InvalidAssociationID.NotFound", "association ID", id);
}

AwsError gateway_not_found(std::string_view id) {
    return not_found("InvalidInternetGatewayID.NotFound", "internetGateway ID", id);
}

AwsError group_not_found(std::string_view id) {
    return not_found("InvalidGroup.NotFound", "security group", id);
}

AwsError rule_not_found(std::string_view id) {
    return not_found("InvalidSecurityGroupRuleId.NotFound", "security group rule ID", id);
}

AwsError acl_not_found(std::string_view id) {
    return not_found("InvalidNetworkAclID.NotFound", "network ACL ID", id);
}

AwsError instance_not_found(std::string_view id) {
    return not_found("InvalidInstanceID.NotFound", "instance ID", id);
}

// The catalog owns the wording, as models cannot reach this layer.
AwsError image_not_found(std::string_view id) { return models::ec2::catalog::image_not_found(id); }

AwsError key_pair_not_found(std::string_view name) {
    return not_found("InvalidKeyPair.NotFound", "key pair", name);
}

AwsError key_pair_id_not_found(std::string_view id) {
    return not_found("InvalidKeyPair.NotFound", "key pair ID", id);
}

std::string checked_instance_id(std::string_view id) {
    const bool well_formed = id.size() >= 3 && id.starts_with("i-") &&
                             std::all_of(id.begin() + 2, id.end(), is_hex_digit);
    if (!well_formed) {
        throw AwsError("InvalidInstanceID.Malformed", "Invalid id: \"" + text(id) + "\"", 400);
    }
    return text(id);
}

}  // namespace quoravin::services::ec2::errors
