#include "services/ec2/errors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::errors {
namespace {

using test_support::Refusal;
using test_support::refusal_of;

TEST(Ec2Errors, EveryErrorHasItsCodeStatusAndWording) {
    struct Case {
        AwsError error;
        std::string code;
        std::uint16_t status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dependency("vpc", "vpc-1"), "DependencyViolation", 400,
         "The vpc 'vpc-1' has dependencies and cannot be deleted."},
        {invalid_id("x-9"), "InvalidID", 400, "The ID 'x-9' is not valid"},
        {invalid_cidr("cidrBlock", "10.0.0.0/33"), "InvalidParameterValue", 400,
         "Value (10.0.0.0/33) for parameter cidrBlock is invalid. This is not a valid CIDR block."},
        {incorrect_state("i-1", "rebooted"), "IncorrectInstanceState", 400,
         "The instance 'i-1' is not in a state from which it can be rebooted."},
        {vpc_not_found("vpc-1"), "InvalidVpcID.NotFound", 404, "The vpc ID 'vpc-1' does not exist"},
        {subnet_not_found("subnet-1"), "InvalidSubnetID.NotFound", 404,
         "The subnet ID 'subnet-1' does not exist"},
        {route_table_not_found("rtb-1"), "InvalidRouteTableID.NotFound", 404,
         "The routeTable ID 'rtb-1' does not exist"},
        {association_not_found("rtbassoc-1"), "InvalidAssociationID.NotFound", 404,
         "The association ID 'rtbassoc-1' does not exist"},
        {gateway_not_found("igw-1"), "InvalidInternetGatewayID.NotFound", 404,
         "The internetGateway ID 'igw-1' does not exist"},
        {group_not_found("sg-1"), "InvalidGroup.NotFound", 404,
         "The security group 'sg-1' does not exist"},
        {rule_not_found("sgr-1"), "InvalidSecurityGroupRuleId.NotFound", 404,
         "The security group rule ID 'sgr-1' does not exist"},
        {acl_not_found("acl-1"), "InvalidNetworkAclID.NotFound", 404,
         "The network ACL ID 'acl-1' does not exist"},
        {instance_not_found("i-1"), "InvalidInstanceID.NotFound", 404,
         "The instance ID 'i-1' does not exist"},
        {image_not_found("ami-1"), "InvalidAMIID.NotFound", 404,
         "The image id '[ami-1]' does not exist"},
        {key_pair_not_found("deploy"), "InvalidKeyPair.NotFound", 404,
         "The key pair 'deploy' does not exist"},
        {key_pair_id_not_found("key-1"), "InvalidKeyPair.NotFound", 404,
         "The key pair ID 'key-1' does not exist"},
        // Texts go in as they are, quotes and all.
        {vpc_not_found("it's"), "InvalidVpcID.NotFound", 404, "The vpc ID 'it's' does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.status, c.status);
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_EQ(c.error.status == 404, c.code.ends_with(".NotFound"));
    }
}

TEST(Ec2Errors, TheImageCatalogRefusesWithTheSameError) {
    const models::ec2::catalog::ImageCatalog catalog({}, "x86_64");
    const auto expected = image_not_found("ami-404");
    EXPECT_EQ(refusal_of([&] { (void)catalog.resolve("ami-404"); }),
              (Refusal{expected.code, expected.message, expected.status}));
}

TEST(Ec2Errors, InstanceIdsAreIPrefixAndHexDigits) {
    for (const std::string id : {"i-1", "i-0aBcDeF9", "i-0123456789abcdef0"}) {
        EXPECT_EQ(checked_instance_id(id), id);
    }
    const std::vector<std::string> refused = {
        "i-",
        "i",
        "",
        "i-1g",
        "I-1",
        "i_1",
        "-i-1",
        "i-1 ",
        " i-1",
        "i--1",
        "i-\xC3\xA9",
        "i-1\xC3\xA9",
        std::string("i-1\0", 4),
    };
    for (const auto& id : refused) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refusal_of([&] { (void)checked_instance_id(id); }),
                  (Refusal{"InvalidInstanceID.Malformed", "Invalid id: \"" + id + "\"", 400}));
    }
}

}  // namespace
}  // namespace quoravin::services::ec2::errors
