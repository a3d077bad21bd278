/*
 * Drives the network actions end to end through the endpoint fixture, with replies checked as
 * text. The first test sends queries that must be refused and compares error code and message,
 * including which error wins when a query has two faults. The second walks one VPC through
 * creation, attribute change, subnet, route table and association, then pages through a list of
 * VPCs. Each step there uses IDs pulled from earlier replies, so the order of calls matters.
 */
#include "test_support/ec2_routers.hpp"
#include "routes/ec2/network.hpp"

#include <gtest/gtest.h>

#include "routes/ec2/ec2_endpoint.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/ec2_replies.hpp"

namespace quoravin::routes::ec2::network {
namespace {

namespace t = test_support::ec2;
using t::count;
using t::field;
using models::query::Pairs;

const Region east("us-east-1");

// The helper creates a VPC through the endpoint itself and hands back the ID found in the reply,
// so the tests never have to assume how IDs look.
class Ec2Network : public route_tests::EndpointTest {
  protected:
    std::string vpc(const std::string& cidr = "10.0.0.0/16") const {
        return field(answer({{"Action", "CreateVpc"}, {"CidrBlock", cidr}}), "vpcId");
    }
};

TEST_F(Ec2Network, RefusesWhatTheRouterChecksItself) {
    // A VPC that exists is needed here: DescribeVpcAttribute looks the VPC up before it reads the
    // attribute, so with an unknown ID the attribute cases would end in InvalidVpcID.NotFound
    // instead.
    const auto v = vpc();
    // Each row is a query, the error code and the message. Messages are compared in their
    // XML-escaped form, hence &apos; for a quote. The rows also pin case-sensitivity: "TRUE" is no
    // boolean, and "EnableDnsHostnames" is refused although "enableDnsHostnames" is accepted in
    // the next test.
    const std::vector<route_tests::RefusedQuery> cases = {
        {{{"Action", "CreateVpc"}, {"InstanceTenancy", "default"}},
         "MissingParameter",
         "The request must contain the parameter CidrBlock"},
        {{{"Action", "ModifyVpcAttribute"},
          {"VpcId", v},
          {"EnableDnsSupport.Value", "true"},
          {"EnableDnsHostnames.Value", "false"}},
         "InvalidParameterCombination",
         "Only one attribute can be modified at a time."},
        // A malformed value is refused before the attributes are counted.
        {{{"Action", "ModifyVpcAttribute"},
          {"VpcId", v},
          {"EnableDnsSupport.Value", "TRUE"},
          {"EnableDnsHostnames.Value", "false"}},
         "InvalidParameterValue",
         "Invalid value for parameter EnableDnsSupport.Value: TRUE"},
        {{{"Action", "ModifyVpcAttribute"}, {"VpcId", v}},
         "MissingParameter",
         "The request must contain the parameter Attribute"},
        {{{"Action", "DescribeVpcAttribute"}, {"VpcId", v}, {"Attribute", "EnableDnsHostnames"}},
         "InvalidParameterValue",
         "Invalid value for parameter Attribute: EnableDnsHostnames"},
        // The VPC is looked at before the attribute.
        {{{"Action", "DescribeVpcAttribute"}, {"VpcId", "vpc-9"}, {"Attribute", "x"}},
         "InvalidVpcID.NotFound",
         "The vpc ID &apos;vpc-9&apos; does not exist"},
        {{{"Action", "ModifySubnetAttribute"}, {"SubnetId", "subnet-1"}},
         "MissingParameter",
         "The request must contain the parameter MapPublicIpOnLaunch.Value"},
        {{{"Action", "AttachInternetGateway"}},
         "MissingParameter",
         "The request must contain the parameter InternetGatewayId"},
        {{{"Action", "DescribeNetworkInterfaces"}, {"Filter.1.Name", "color"}},
         "InvalidParameterValue",
         "Invalid value for parameter Filter: color"},
        {{{"Action", "DescribeNetworkInterfaces"}, {"NetworkInterfaceId.1", "eni-1"}},
         "InvalidNetworkInterfaceID.NotFound",
         "eni-1"},
        // The selection's error comes before the paging's.
        {{{"Action", "DescribeSubnets"}, {"SubnetId.1", "subnet-9"}, {"MaxResults", "2"}},
         "InvalidSubnetID.NotFound",
         "The subnet ID &apos;subnet-9&apos; does not exist"},
        {{{"Action", "DescribeSubnets"}, {"NextToken", "abc"}},
         "InvalidPaginationToken",
         "The token &apos;abc&apos; is invalid."},
    };
    expect_refused(cases);
}

TEST_F(Ec2Network, AnswersWithRecordsAttributesAndPages) {
    const auto v = vpc();
    // A known filter on network interfaces gives an empty set with status 200, in contrast to the
    // unknown filter "color", which is refused above. The whole reply is compared, so the
    // namespace and request ID are pinned too.
    EXPECT_EQ(answer({{"Action", "DescribeNetworkInterfaces"}, {"Filter.1.Name", "tag:Name"}}),
              "200 <DescribeNetworkInterfacesResponse xmlns=\"http://ec2.amazonaws.com/doc/"
              "2016-11-15/\"><requestId>req-1</requestId><networkInterfaceSet>"
              "</networkInterfaceSet></DescribeNetworkInterfacesResponse>");
    EXPECT_EQ(field(answer({{"Action", "ModifyVpcAttribute"},
                            {"VpcId", v},
                            {"EnableDnsHostnames.Value", "true"}}),
                    "return"),
              "true");
    // Reads the change back. The value sits in a nested element, so the field's content is the
    // inner markup rather than a bare "true".
    EXPECT_EQ(field(answer({{"Action", "DescribeVpcAttribute"},
                            {"VpcId", v},
                            {"Attribute", "enableDnsHostnames"}}),
                    "enableDnsHostnames"),
              "<value>true</value>");
    const auto subnet =
        answer({{"Action", "CreateSubnet"}, {"VpcId", v}, {"CidrBlock", "10.0.1.0/24"}});
    const auto subnet_id = field(subnet, "subnetId");
    // A /24 holds 256 addresses and EC2 reserves five in every subnet, which leaves 251.
    EXPECT_EQ(field(subnet, "availableIpAddressCount"), "251");
    // The query named no zone, so this is the default one.
    EXPECT_EQ(field(subnet, "availabilityZone"), "us-east-1a");
    const auto table =
        field(answer({{"Action", "CreateRouteTable"}, {"VpcId", v}}), "routeTableId");
    const auto associated = answer(
        {{"Action", "AssociateRouteTable"}, {"RouteTableId", table}, {"SubnetId", subnet_id}});
    EXPECT_TRUE(field(associated, "associationId").starts_with("rtbassoc-")) << associated;
    EXPECT_EQ(field(associated, "associationState"), "<state>associated</state>");
    // Seven VPCs in pages of five: five and a token, then two.
    for (int n = 0; n < 6; ++n) vpc("10." + std::to_string(n + 1) + ".0.0/16");
    const auto first = answer({{"Action", "DescribeVpcs"}, {"MaxResults", "5"}});
    const auto token = field(first, "nextToken");
    // Stops the test here if there is no token, since the second page cannot be asked for without
    // one.
    ASSERT_FALSE(token.empty()) << first;
    const auto second =
        answer({{"Action", "DescribeVpcs"}, {"MaxResults", "5"}, {"NextToken", token}});
    // No token on the second page marks it as the last.
    EXPECT_EQ(field(second, "nextToken"), "");
    // Counts opening vpcId tags, one per listed VPC. The search resumes one character after the
    // last hit, so it moves on and ends at npos. The name hides the imported count inside this
    // test.
    auto count = [](const std::string& reply) {
        std::size_t n = 0;
        for (auto at = reply.find("<vpcId>"); at != std::string::npos;
             at = reply.find("<vpcId>", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(first), 5u);
    EXPECT_EQ(count(second), 2u);
    // Live addresses are what the filters see.
    EXPECT_NE(answer({{"Action", "DescribeSubnets"},
                      {"Filter.1.Name", "available-ip-address-count"},
                      {"Filter.1.Value.1", "251"}})
                  .find(subnet_id),
              std::string::npos);
}

}  // namespace
}  // namespace quoravin::routes::ec2::network
