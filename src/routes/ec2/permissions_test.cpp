#include "routes/ec2/permissions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::routes::ec2::permissions {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Targets = std::vector<Target>;

const std::string account = "123456789012";

std::string arn(const std::string& kind, const std::string& id) {
    return "arn:aws:ec2:us-east-1:" + account + ":" + kind + "/" + id;
}

AwsRequest request(Pairs query) {
    AwsRequest out;
    out.region = Region("us-east-1");
    out.method = "GET";
    out.path = "/";
    out.query = std::move(query);
    return out;
}

TEST(Ec2Permissions, EveryActionNamesItsTargets) {
    const std::string image = "arn:aws:ec2:us-east-1::image/ami-1";
    const struct {
        Pairs query;
        std::optional<Targets> expected;
    } cases[] = {
        {{{"Action", "DescribeVpcs"}}, Targets{{"ec2:DescribeVpcs", "*"}}},
        {{{"Action", "DescribeTags"}}, Targets{{"ec2:DescribeTags", "*"}}},
        {{{"Action", "DescribeAvailabilityZones"}},
         Targets{{"ec2:DescribeAvailabilityZones", "*"}}},
        {{{"Action", "StopInstances"}, {"InstanceId.1", "i-0a"}, {"InstanceId.2", "i-0b"}},
         Targets{{"ec2:StopInstances", arn("instance", "i-0a")},
                 {"ec2:StopInstances", arn("instance", "i-0b")}}},
        // No instance: nothing authorizes the call.
        {{{"Action", "TerminateInstances"}}, Targets{}},
        {{{"Action", "GetConsoleOutput"}, {"InstanceId", "i-1"}},
         Targets{{"ec2:GetConsoleOutput", arn("instance", "i-1")}}},
        {{{"Action", "RunInstances"},
          {"ImageId", "ami-1"},
          {"SubnetId", "subnet-1"},
          {"SecurityGroupId.1", "sg-1"},
          {"SecurityGroupId.2", "sg-2"},
          {"KeyName", "deploy"},
          {"TagSpecification.1.ResourceType", "instance"},
          {"TagSpecification.1.Tag.1.Key", "Name"}},
         Targets{{"ec2:RunInstances", arn("instance", "*")},
                 {"ec2:RunInstances", image},
                 {"ec2:RunInstances", arn("subnet", "subnet-1")},
                 {"ec2:RunInstances", arn("security-group", "sg-1")},
                 {"ec2:RunInstances", arn("security-group", "sg-2")},
                 {"ec2:RunInstances", arn("key-pair", "deploy")},
                 {"ec2:CreateTags", arn("instance", "*")}}},
        // Tags for volumes add no CreateTags target.
        {{{"Action", "RunInstances"},
          {"ImageId", "ami-1"},
          {"TagSpecification.1.ResourceType", "volume"},
          {"TagSpecification.1.Tag.1.Key", "Name"}},
         Targets{{"ec2:RunInstances", arn("instance", "*")}, {"ec2:RunInstances", image}}},
        {{{"Action", "CreateTags"},
          {"ResourceId.1", "i-1"},
          {"ResourceId.2", "vpc-1"},
          {"ResourceId.3", "key-9"},
          {"ResourceId.4", "x-1"}},
         Targets{{"ec2:CreateTags", arn("instance", "i-1")},
                 {"ec2:CreateTags", arn("vpc", "vpc-1")},
                 {"ec2:CreateTags", arn("key-pair", "key-9")},
                 {"ec2:CreateTags", "*"}}},
        {{{"Action", "DeleteTags"}}, Targets{}},
        {{{"Action", "CreateVpc"}}, Targets{{"ec2:CreateVpc", arn("vpc", "*")}}},
        {{{"Action", "CreateSubnet"}, {"VpcId", "vpc-1"}},
         Targets{{"ec2:CreateSubnet", arn("subnet", "*")},
                 {"ec2:CreateSubnet", arn("vpc", "vpc-1")}}},
        {{{"Action", "CreateKeyPair"}, {"KeyName", "deploy"}},
         Targets{{"ec2:CreateKeyPair", arn("key-pair", "deploy")}}},
        {{{"Action", "DeleteKeyPair"}, {"KeyPairId", "key-1"}},
         Targets{{"ec2:DeleteKeyPair", "*"}}},
        {{{"Action", "CreateNetworkAcl"}, {"VpcId", "vpc-1"}},
         Targets{{"ec2:CreateNetworkAcl", arn("network-acl", "*")},
                 {"ec2:CreateNetworkAcl", arn("vpc", "vpc-1")}}},
        {{{"Action", "ReplaceNetworkAclAssociation"},
          {"AssociationId", "aclassoc-1"},
          {"NetworkAclId", "acl-1"}},
         Targets{{"ec2:ReplaceNetworkAclAssociation", arn("network-acl", "acl-1")}}},
        {{{"Action", "AttachInternetGateway"}, {"InternetGatewayId", "igw-1"}, {"VpcId", "vpc-1"}},
         Targets{{"ec2:AttachInternetGateway", arn("vpc", "vpc-1")},
                 {"ec2:AttachInternetGateway", arn("internet-gateway", "igw-1")}}},
        {{{"Action", "AssociateRouteTable"}, {"RouteTableId", "rtb-1"}, {"SubnetId", "subnet-1"}},
         Targets{{"ec2:AssociateRouteTable", arn("subnet", "subnet-1")},
                 {"ec2:AssociateRouteTable", arn("route-table", "rtb-1")}}},
        {{{"Action", "DisassociateRouteTable"}, {"AssociationId", "rtbassoc-1"}},
         Targets{{"ec2:DisassociateRouteTable", "*"}}},
        {{{"Action", "AuthorizeSecurityGroupIngress"}, {"GroupName", "web"}},
         Targets{{"ec2:AuthorizeSecurityGroupIngress", "*"}}},
        {{{"Action", "RevokeSecurityGroupEgress"}, {"GroupId", "sg-1"}},
         Targets{{"ec2:RevokeSecurityGroupEgress", arn("security-group", "sg-1")}}},
        {{{"Action", "CreateSecurityGroup"}, {"GroupName", "web"}, {"VpcId", "vpc-1"}},
         Targets{{"ec2:CreateSecurityGroup", arn("security-group", "*")},
                 {"ec2:CreateSecurityGroup", arn("vpc", "vpc-1")}}},
        // Matched whole and case-sensitive; not an EC2 action: the built-in tables decide.
        {{{"Action", "describevpcs"}}, std::nullopt},
        {{{"Action", "DescribeVpcz"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(targets(account, request(c.query)), c.expected) << c.query.front().second;
    }
}

TEST(Ec2Permissions, MissingIdentifiersAreRefusedAsTheActionRefusesThem) {
    const struct {
        Pairs query;
        std::string message;
    } cases[] = {
        {{}, "The request must contain the parameter Action"},
        {{{"Action", "GetConsoleOutput"}}, "The request must contain the parameter InstanceId"},
        {{{"Action", "RunInstances"}}, "The request must contain the parameter ImageId"},
        {{{"Action", "ImportKeyPair"}}, "The request must contain the parameter KeyName"},
        {{{"Action", "DeleteKeyPair"}}, "The request must contain the parameter KeyPairId"},
        {{{"Action", "ReplaceNetworkAclAssociation"}},
         "The request must contain the parameter AssociationId"},
        {{{"Action", "ReplaceNetworkAclAssociation"}, {"AssociationId", "aclassoc-1"}},
         "The request must contain the parameter NetworkAclId"},
        {{{"Action", "DeleteNetworkAclEntry"}},
         "The request must contain the parameter NetworkAclId"},
        {{{"Action", "DeleteVpc"}}, "The request must contain the parameter VpcId"},
        {{{"Action", "CreateRoute"}}, "The request must contain the parameter RouteTableId"},
        {{{"Action", "DeleteSecurityGroup"}}, "The request must contain the parameter GroupId"},
        {{{"Action", "AuthorizeSecurityGroupEgress"}},
         "The request must contain the parameter GroupId"},
    };
    for (const auto& c : cases) {
        try {
            (void)targets(account, request(c.query));
            ADD_FAILURE() << c.message;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "MissingParameter");
            EXPECT_EQ(error.message, c.message);
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::ec2::permissions
