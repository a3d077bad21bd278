/*
 * Tests the network-ACL actions at two levels. The entry reader and the router half are called
 * directly with hand-made parameters, while refusals and full replies go through the endpoint as
 * queries. The last test is one long scenario in which each step uses IDs taken from earlier
 * replies, so its order matters: a VPC and a subnet, then an ACL with an entry, then the moved
 * association, paging and a refused deletion.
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
using models::query::Pairs;
using test_support::Refusal;
using test_support::refusal_of;

const Region acl_east("us-east-1");

class Ec2FirewallAcls : public route_tests::EndpointTest {
  protected:
    // Builds a call without a request or an endpoint; the domain is left at its default, which the
    // functions called with it here do not use.
    static call::Call call_of(Pairs pairs) {
        return call::Call{acl_east, models::query::QueryParams(std::move(pairs))};
    }
};

TEST_F(Ec2FirewallAcls, EntryParametersAreReadInOrderAndOnlyForTheirForm) {
    // The order of these pairs matters: PortRange.To must stay last and NetworkAclId first,
    // because later steps drop them by position.
    const Pairs full{{"NetworkAclId", "acl-1"}, {"RuleNumber", "+100"}, {"Protocol", "TCP"},
                     {"RuleAction", "Allow"},   {"Egress", "true"},     {"CidrBlock", "10.0.0.1/8"},
                     {"PortRange.From", "80"},  {"PortRange.To", "81"}};
    const auto entry = acl_entry(call_of(full));
    EXPECT_EQ(entry.network_acl_id, "acl-1");
    // A leading plus sign is accepted and does not survive in the number.
    EXPECT_EQ(entry.rule_number, 100);
    EXPECT_EQ(entry.protocol, "TCP");
    EXPECT_EQ(entry.rule_action, "Allow");
    EXPECT_TRUE(entry.egress);
    EXPECT_EQ(entry.cidr_block, "10.0.0.1/8");
    EXPECT_EQ(entry.port_range, (std::optional<std::pair<std::int64_t, std::int64_t>>({80, 81})));
    // One end alone is no range.
    Pairs one_end(full.begin(), full.end() - 1);
    // The last pair was dropped, so only PortRange.From with 80 remains, and the call still
    // succeeds.
    EXPECT_FALSE(acl_entry(call_of(one_end)).port_range);

    // Copies the full set except for one name, so each case differs from a valid request in that
    // parameter alone.
    const auto without = [&](const std::string& name) {
        Pairs out;
        for (const auto& pair : full) {
            if (pair.first != name) out.push_back(pair);
        }
        return out;
    };
    // Removes the old value before adding the new one, so that the name never appears twice. The
    // new pair goes to the end, which does not affect the result, since the reader asks by name.
    const auto with = [&](const std::string& name, const std::string& value) {
        Pairs out = without(name);
        out.emplace_back(name, value);
        return out;
    };
    const auto missing = [](const std::string& name) {
        return Refusal{"MissingParameter", "The request must contain the parameter " + name, 400};
    };
    const auto invalid = [](const std::string& name, const std::string& value) {
        return Refusal{"InvalidParameterValue",
                       "Invalid value for parameter " + name + ": " + value, 400};
    };
    // An empty RuleNumber is refused as invalid, not as missing, because the parameter was sent.
    // "TRUE" is refused since the flag takes only lower-case "true" and "false".
    const struct {
        Pairs pairs;
        Refusal refused;
    } cases[] = {
        {without("NetworkAclId"), missing("NetworkAclId")},
        {without("RuleNumber"), missing("RuleNumber")},
        {without("Protocol"), missing("Protocol")},
        {without("RuleAction"), missing("RuleAction")},
        {without("Egress"), missing("Egress")},
        {without("CidrBlock"), missing("CidrBlock")},
        {with("RuleNumber", "1.5"), invalid("RuleNumber", "1.5")},
        {with("RuleNumber", ""), invalid("RuleNumber", "")},
        {with("Egress", "TRUE"), invalid("Egress", "TRUE")},
        // The port ends come first, before even the ACL.
        {[&] {
             // Two faults in one request: after `with`, NetworkAclId is still the first pair, and
             // erasing it leaves the ACL missing as well as the port malformed. The refusal names
             // the port, which proves the reading order.
             Pairs p = with("PortRange.From", "abc");
             p.erase(p.begin());
             return p;
         }(),
         invalid("PortRange.From", "abc")},
        {with("PortRange.To", "9x"), invalid("PortRange.To", "9x")},
    };
    for (const auto& c : cases) {
        // The entry itself is discarded; only the code, message and status of the thrown error are
        // compared.
        EXPECT_EQ(refusal_of([&] { (void)acl_entry(call_of(c.pairs)); }), c.refused);
    }
}

// Most rows fail on a parameter before any ledger access, so the IDs in them, such as "acl-1",
// need not exist. The expected messages are in their escaped form, as they stand in the XML.
TEST_F(Ec2FirewallAcls, ActionsRefuseWhatTheRouterChecksItself) {
    const std::vector<route_tests::RefusedQuery> cases = {
        {{{"Action", "CreateNetworkAcl"}},
         "MissingParameter",
         "The request must contain the parameter VpcId"},
        {{{"Action", "DeleteNetworkAcl"}},
         "MissingParameter",
         "The request must contain the parameter NetworkAclId"},
        {{{"Action", "ReplaceNetworkAclAssociation"}},
         "MissingParameter",
         "The request must contain the parameter AssociationId"},
        {{{"Action", "ReplaceNetworkAclAssociation"}, {"AssociationId", "aclassoc-1"}},
         "MissingParameter",
         "The request must contain the parameter NetworkAclId"},
        {{{"Action", "DeleteNetworkAclEntry"}, {"NetworkAclId", "acl-1"}, {"Egress", "true"}},
         "MissingParameter",
         "The request must contain the parameter RuleNumber"},
        {{{"Action", "DeleteNetworkAclEntry"}, {"NetworkAclId", "acl-1"}, {"RuleNumber", "1"}},
         "MissingParameter",
         "The request must contain the parameter Egress"},
        {{{"Action", "ReplaceNetworkAclEntry"},
          {"NetworkAclId", "acl-1"},
          {"RuleNumber", "1"},
          {"Protocol", "-1"},
          {"RuleAction", "allow"},
          {"CidrBlock", "0.0.0.0/0"}},
         "MissingParameter",
         "The request must contain the parameter Egress"},
        {{{"Action", "DeleteNetworkAclEntry"},
          {"NetworkAclId", "acl-1"},
          {"RuleNumber", "1"},
          {"Egress", "False"}},
         "InvalidParameterValue",
         "Invalid value for parameter Egress: False"},
        // The selection's error comes before the paging's.
        {{{"Action", "DescribeNetworkAcls"}, {"NetworkAclId.1", "acl-9"}, {"MaxResults", "3"}},
         "InvalidNetworkAclID.NotFound",
         "The network ACL ID &apos;acl-9&apos; does not exist"},
        {{{"Action", "DescribeNetworkAcls"}, {"MaxResults", "3"}},
         "InvalidParameterValue",
         "Invalid value for parameter MaxResults: 3 is outside 5..1000"},
    };
    // Each query goes through the endpoint, so these rows also show that the actions reach this
    // router.
    expect_refused(cases);
    // Action names are matched whole and case-sensitive.
    EXPECT_FALSE(route_acls(*ec2, "createNetworkAcl", call_of({{"VpcId", "vpc-1"}})));
    // The call has no parameters at all, yet the result is empty and nothing is thrown: the name
    // is matched before any parameter is read.
    EXPECT_FALSE(route_acls(*ec2, "CreateSecurityGroup", call_of({})));
}

TEST_F(Ec2FirewallAcls, AnswersWithAclsAssociationsAndPages) {
    const auto vpc =
        field(answer({{"Action", "CreateVpc"}, {"CidrBlock", "10.0.0.0/16"}}), "vpcId");
    // Creating the subnet also gives it an association with an ACL of the VPC, which is moved to
    // another ACL further down.
    const auto subnet =
        field(answer({{"Action", "CreateSubnet"}, {"VpcId", vpc}, {"CidrBlock", "10.0.1.0/24"}}),
              "subnetId");
    // Two tag specifications are sent, but only the first is meant for this resource type.
    const auto made = answer({{"Action", "CreateNetworkAcl"},
                              {"VpcId", vpc},
                              {"TagSpecification.1.ResourceType", "network-acl"},
                              {"TagSpecification.1.Tag.1.Key", "Name"},
                              {"TagSpecification.1.Tag.1.Value", "web"},
                              {"TagSpecification.2.ResourceType", "vpc"},
                              {"TagSpecification.2.Tag.1.Key", "Other"}});
    ASSERT_TRUE(made.starts_with("200 <CreateNetworkAclResponse")) << made;
    const auto acl = field(made, "networkAclId");
    // The four characters of "acl-" and seventeen more.
    EXPECT_EQ(acl.size(), 21u);
    // The exact match also shows that "Other", specified for a VPC, was not put on the ACL.
    EXPECT_EQ(field(made, "tagSet"), "<item><key>Name</key><value>web</value></item>");
    EXPECT_EQ(field(made, "default"), "false");

    EXPECT_EQ(field(answer({{"Action", "CreateNetworkAclEntry"},
                            {"NetworkAclId", acl},
                            {"RuleNumber", "100"},
                            {"Protocol", "6"},
                            {"RuleAction", "allow"},
                            {"Egress", "false"},
                            {"CidrBlock", "0.0.0.0/0"},
                            {"PortRange.From", "80"},
                            {"PortRange.To", "80"}}),
                    "return"),
              "true");
    // The association ID is taken from the ledger, by searching the ACLs for the one that holds
    // the subnet. If none did, the empty string returned at the end would make the replacement
    // below fail.
    const auto old_association =
        ec2->ledger()->read(acl_east, [&](const services::ec2::ledger::Ec2State& s) {
            for (const auto& stored : s.network_acls) {
                for (const auto& a : stored.second->associations) {
                    // Returns a copy of the ID, so nothing refers to the ledger's state once the
                    // view has closed.
                    if (a.subnet_id == subnet) return a.id;
                }
            }
            return std::string();
        });
    const auto replaced = answer({{"Action", "ReplaceNetworkAclAssociation"},
                                  {"AssociationId", old_association},
                                  {"NetworkAclId", acl}});
    const auto moved = field(replaced, "newAssociationId");
    EXPECT_TRUE(moved.starts_with("aclassoc-")) << replaced;
    // A fresh ID is expected even though the subnet is the same, so the association is replaced
    // and not edited in place.
    EXPECT_NE(moved, old_association);
    const auto described = answer({{"Action", "DescribeNetworkAcls"}, {"NetworkAclId.1", acl}});
    // Equality with a single item shows that the subnet's association is the only one this ACL
    // has, and that it carries the new ID.
    EXPECT_EQ(field(described, "associationSet"), "<item><networkAclAssociationId>" + moved +
                                                      "</networkAclAssociationId><networkAclId>" +
                                                      acl + "</networkAclId><subnetId>" + subnet +
                                                      "</subnetId></item>");
    // One entry was added above, so the other two came with the ACL when it was created.
    EXPECT_EQ(count(described, "ruleNumber"), 3u);
    EXPECT_NE(described.find("<portRange><from>80</from><to>80</to></portRange>"),
              std::string::npos)
        << described;

    // The VPC's default ACL and six more: pages of five and two, the token of offset 5.
    const auto offset5 = models::ec2::catalog::PageRequest::token(5);
    // Five is the smallest page size accepted, so more than five ACLs are needed to get a second
    // page: the default one, the one made above and these five are seven.
    for (int n = 0; n < 5; ++n) answer({{"Action", "CreateNetworkAcl"}, {"VpcId", vpc}});
    const auto first = answer({{"Action", "DescribeNetworkAcls"}, {"MaxResults", "5"}});
    // Each ACL writes its VPC ID once, so counting that element counts the ACLs on the page.
    EXPECT_EQ(count(first, "vpcId"), 5u);
    EXPECT_EQ(field(first, "nextToken"), offset5);
    const auto second =
        answer({{"Action", "DescribeNetworkAcls"}, {"MaxResults", "5"}, {"NextToken", offset5}});
    // The second page ends the list, so it offers no further token.
    EXPECT_EQ(field(second, "nextToken"), "");
    EXPECT_EQ(count(second, "vpcId"), 2u);
    // The token works without MaxResults too: it carries only the offset, and the page size falls
    // back to a default that has room for the remaining two.
    const auto rest = answer({{"Action", "DescribeNetworkAcls"}, {"NextToken", offset5}});
    EXPECT_EQ(count(rest, "vpcId"), 2u);
    EXPECT_EQ(field(rest, "nextToken"), "");

    // The subnet was moved to this ACL above and is still associated with it, so the deletion is
    // refused.
    EXPECT_EQ(field(answer({{"Action", "DeleteNetworkAcl"}, {"NetworkAclId", acl}}), "Code"),
              "DependencyViolation");
}

}  // namespace
}  // namespace quoravin::routes::ec2::firewall
