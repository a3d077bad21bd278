/*
 * Tests the security-group actions at two levels. The first test gives query pairs straight to
 * permissions and compares the parsed result or the refusal. The second sends whole requests
 * through the endpoint fixture and picks fields out of the reply text. Its steps share state and
 * must run in order: the page offsets it expects rest on the VPC and the groups created at its
 * start.
 */
#include <gtest/gtest.h>

#include "models/ec2/catalog.hpp"
#include "routes/ec2/ec2_endpoint.hpp"
#include "test_support/ec2_routers.hpp"
#include "routes/ec2/firewall.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/ec2_replies.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::ec2::firewall {
namespace {

namespace t = test_support::ec2;
using t::count;
using t::field;
using models::ec2::firewall::Permission;
using models::query::Pairs;
using models::query::QueryParams;
using test_support::Refusal;
using test_support::refusal_of;

const Region east("us-east-1");

// permissions reads parameters and not the region, so one fixed region serves all the cases.
call::Call call_of(Pairs pairs) { return call::Call{east, QueryParams(std::move(pairs))}; }

TEST(Ec2FirewallGroups, PermissionsComeNumberedOrFlat) {
    Permission numbered;
    numbered.ip_protocol = "tcp";
    numbered.from_port = 22;
    numbered.to_port = 22;
    numbered.ranges = {{"10.0.0.0/8", "ssh"}};
    numbered.groups = {{"sg-2", std::nullopt}};
    // Sent as item 2 but placed first in the query, so the expected order shows that items are
    // sorted by their number. Its ports stay unset, which checks that absent parameters are not
    // turned into a number.
    Permission second;
    second.ip_protocol = "-1";
    Permission flat;
    flat.ip_protocol = "tcp";
    flat.from_port = 80;
    flat.to_port = 80;
    flat.ranges = {{"0.0.0.0/0", std::nullopt}};
    // A protocol alone is a complete flat request: the parser asks for neither ports nor a range.
    Permission flat_without_range;
    flat_without_range.ip_protocol = "udp";
    const struct {
        Pairs query;
        std::vector<Permission> expected;
    } cases[] = {
        {{{"IpPermissions.2.IpProtocol", "-1"},
          {"IpPermissions.1.IpProtocol", "tcp"},
          {"IpPermissions.1.FromPort", "22"},
          {"IpPermissions.1.ToPort", "22"},
          {"IpPermissions.1.IpRanges.1.CidrIp", "10.0.0.0/8"},
          {"IpPermissions.1.IpRanges.1.Description", "ssh"},
          // Groups without their key are skipped.
          {"IpPermissions.1.IpRanges.2.Description", "no range"},
          {"IpPermissions.1.Groups.1.GroupName", "web"},
          {"IpPermissions.1.Groups.2.GroupId", "sg-2"},
          {"IpPermissions.1.Ipv6Ranges.1.CidrIpv6", "::/0"},
          // The flat form is not read beside numbered items.
          {"IpProtocol", "udp"}},
         {numbered, second}},
        {{{"IpProtocol", "tcp"}, {"FromPort", "80"}, {"ToPort", "80"}, {"CidrIp", "0.0.0.0/0"}},
         {flat}},
        {{{"IpProtocol", "udp"}}, {flat_without_range}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permissions(call_of(c.query)), c.expected);
    }
    // Each refusal is a code, a message and an HTTP status. In the second case FromPort alone
    // makes item 1 exist, so the numbered form is chosen and its own protocol is demanded. In the
    // last case an empty ToPort counts as present, so it is refused as a bad number, and the
    // message ends right after the colon and space.
    const struct {
        Pairs query;
        Refusal refusal;
    } refused[] = {
        {{{"GroupId", "sg-1"}},
         {"MissingParameter", "The request must contain the parameter IpPermissions", 400}},
        {{{"IpPermissions.1.FromPort", "22"}},
         {"MissingParameter", "The request must contain the parameter IpProtocol", 400}},
        {{{"IpPermissions.1.IpProtocol", "tcp"}, {"IpPermissions.1.FromPort", "abc"}},
         {"InvalidParameterValue", "Invalid value for parameter FromPort: abc", 400}},
        {{{"IpProtocol", "tcp"}, {"ToPort", ""}},
         {"InvalidParameterValue", "Invalid value for parameter ToPort: ", 400}},
    };
    for (const auto& c : refused) {
        // The result is cast to void because just the thrown error matters here.
        EXPECT_EQ(refusal_of([&] { (void)permissions(call_of(c.query)); }), c.refusal);
    }
}

using Ec2FirewallGroupsEndpoint = route_tests::EndpointTest;

TEST_F(Ec2FirewallGroupsEndpoint, DescribesPageAfterTheirSelection) {
    const auto vpc =
        field(answer({{"Action", "CreateVpc"}, {"CidrBlock", "10.0.0.0/16"}}), "vpcId");
    // Six groups are needed to push the total past the page size of five used below. The assertion
    // stops the test on a failed create, as the later offsets would then mean nothing, and prints
    // the whole reply.
    for (int n = 0; n < 6; ++n) {
        const auto reply = answer({{"Action", "CreateSecurityGroup"},
                                   {"GroupName", "g" + std::to_string(n)},
                                   {"GroupDescription", "d"},
                                   {"VpcId", vpc}});
        ASSERT_EQ(reply.substr(0, 4), "200 ") << reply;
    }
    // Seven groups with the default one.
    const auto offset5 = models::ec2::catalog::PageRequest::token(5);
    // The first page covers offsets 0 to 4, so its token is offset 5. The second page starts
    // there, holds the last two groups and must carry no token.
    const auto first = answer({{"Action", "DescribeSecurityGroups"}, {"MaxResults", "5"}});
    EXPECT_EQ(field(first, "nextToken"), offset5);
    const auto rest =
        answer({{"Action", "DescribeSecurityGroups"}, {"MaxResults", "5"}, {"NextToken", offset5}});
    EXPECT_EQ(rest.find("<nextToken>"), std::string::npos);
    // An absent token alone would also fit an error reply, so this checks that the page really
    // lists a group.
    EXPECT_NE(rest.find("<groupName>"), std::string::npos);
    // The missing ID is reported before the MaxResults out of range.
    const auto missing = answer(
        {{"Action", "DescribeSecurityGroups"}, {"GroupId.1", "sg-none"}, {"MaxResults", "3"}});
    EXPECT_EQ(field(missing, "Code"), "InvalidGroup.NotFound");
    // No rule is authorized in this test, so a token at offset 5 also shows that the groups hold
    // more than five rules from their creation.
    const auto rules = answer({{"Action", "DescribeSecurityGroupRules"}, {"MaxResults", "5"}});
    EXPECT_EQ(field(rules, "nextToken"), offset5);
    // The rule listing cuts its page in its own handler, not through the helper the group listing
    // uses, so the order of errors is checked again here.
    const auto rule_missing = answer({{"Action", "DescribeSecurityGroupRules"},
                                      {"SecurityGroupRuleId.1", "sgr-none"},
                                      {"MaxResults", "3"}});
    EXPECT_EQ(field(rule_missing, "Code"), "InvalidSecurityGroupRuleId.NotFound");
    // Only GroupId names the group to delete; the reply repeats it.
    EXPECT_EQ(field(answer({{"Action", "DeleteSecurityGroup"}, {"GroupName", "g1"}}), "Message"),
              "The request must contain the parameter GroupId");
    // Action names are case-sensitive.
    EXPECT_EQ(field(answer({{"Action", "describesecuritygroups"}}), "Code"), "InvalidAction");
}

}  // namespace
}  // namespace quoravin::routes::ec2::firewall
