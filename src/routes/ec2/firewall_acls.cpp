/*
 * Serves the network-ACL actions of the EC2 query API through a table that maps each action name
 * to a handler. A handler reads its parameters from the call, hands them to the ACL operations or,
 * for the describe action, to a ledger view in the call's region, and returns the XML nodes of the
 * reply body. Refusals leave as exceptions. The create and replace entry actions share one
 * parameter reader, so they accept and refuse the same forms.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "routes/ec2/action_table.hpp"
#include "routes/ec2/firewall.hpp"
#include "routes/ec2/firewall_xml.hpp"
#include "routes/ec2/operations.hpp"
#include "services/ec2/describe.hpp"

namespace quoravin::routes::ec2::firewall {
namespace {

using models::ec2::catalog::Page;
using models::ec2::catalog::PageRequest;
using models::ec2::catalog::Selection;
using models::ec2::firewall::NetworkAcl;
using models::xml::XmlNode;
using services::ec2::Ec2;
namespace acl_ledger = services::ec2::ledger;

// A required integer: absent is "MissingParameter", anything but a decimal
// "InvalidParameterValue".
std::int64_t required_integer(const call::Call& call, std::string_view name) {
    const auto value = call.params.integer(name);
    // An empty optional can only mean that the parameter is absent, because malformed text is
    // refused by integer() itself: "+100" reads as 100, while "1.5" and an empty value are
    // refused.
    if (!value) throw AwsError::missing_parameter(name);
    return *value;
}

// The page of DescribeNetworkAcls. The selection is read and answered before the paging, so
// that its own refusal (a missing ID) comes before one of MaxResults.
Page<acl_ledger::Stored<NetworkAcl>> acl_page(const Ec2& ec2, const call::Call& call) {
    const Selection wanted{call.list("NetworkAclId"), call.filters()};
    return call::paged_after_selection(call, [&](const PageRequest& request) {
        // The view lasts only as long as this inner call; the page it returns is used after the
        // view has closed.
        return ec2.ledger()->read(call.region, [&](const acl_ledger::Ec2State& state) {
            return services::ec2::describe::page<NetworkAcl>(state, wanted, request);
        });
    });
}

std::vector<XmlNode> create_network_acl(const Ec2& ec2, const call::Call& call) {
    // Read in a statement of its own, so that a missing VpcId is reported before the tag
    // specifications are looked at. Only tags specified for "network-acl" are taken; those for
    // another resource type are left out.
    const auto vpc_id = call.required("VpcId");
    const auto acl = ec2.network_acls().create(call.region, vpc_id, call.tags_for("network-acl"));
    std::vector<XmlNode> body;
    body.push_back(firewall_xml::acl_node("networkAcl", acl, ec2.account()));
    return body;
}

std::vector<XmlNode> delete_network_acl(const Ec2& ec2, const call::Call& call) {
    // The operation decides whether the ACL may go; one that still has a subnet association is
    // refused with "DependencyViolation".
    ec2.network_acls().remove(call.region, call.required("NetworkAclId"));
    return call::done();
}

std::vector<XmlNode> describe_network_acls(const Ec2& ec2, const call::Call& call) {
    const auto page = acl_page(ec2, call);
    // The page is complete by now, so the XML is built outside the ledger view.
    return call::paged("networkAclSet", page, [&](const acl_ledger::Stored<NetworkAcl>& acl) {
        return firewall_xml::acl_node("item", *acl, ec2.account());
    });
}

std::vector<XmlNode> create_network_acl_entry(const Ec2& ec2, const call::Call& call) {
    // The entry is read in full before the operation starts, so a missing or malformed parameter
    // changes nothing in the ledger.
    ec2.network_acls().create_entry(call.region, acl_entry(call));
    return call::done();
}

std::vector<XmlNode> replace_network_acl_entry(const Ec2& ec2, const call::Call& call) {
    ec2.network_acls().replace_entry(call.region, acl_entry(call));
    return call::done();
}

std::vector<XmlNode> delete_network_acl_entry(const Ec2& ec2, const call::Call& call) {
    // The three values are read in separate statements because C++ does not fix the order in which
    // arguments are evaluated. Inlined into the call below, a request lacking several of them
    // could be refused for any one.
    const auto acl_id = call.required("NetworkAclId");
    const auto rule_number = required_integer(call, "RuleNumber");
    const bool egress = call.flag("Egress");
    ec2.network_acls().delete_entry(call.region, acl_id, rule_number, egress);
    return call::done();
}

std::vector<XmlNode> replace_network_acl_association(const Ec2& ec2, const call::Call& call) {
    // Read before NetworkAclId for a fixed order of refusals: with both absent, AssociationId is
    // the one named.
    const auto association_id = call.required("AssociationId");
    const auto acl_id = call.required("NetworkAclId");
    std::vector<XmlNode> body;
    // The association gets a new ID when it moves to another ACL, and this reply is how the client
    // learns it; the old ID is not to be used afterwards.
    body.push_back(XmlNode::leaf("newAssociationId", ec2.network_acls().replace_association(
                                                         call.region, association_id, acl_id)));
    return body;
}

// A new action needs a row here and its name in the EC2 operation list; with the row alone, the
// assertion below stops the build.
constexpr auto acl_handlers = models::operation_table::table<action_table::Row>({
    {"CreateNetworkAcl", false, create_network_acl},
    {"DeleteNetworkAcl", false, delete_network_acl},
    {"DescribeNetworkAcls", true, describe_network_acls},
    {"CreateNetworkAclEntry", false, create_network_acl_entry},
    {"ReplaceNetworkAclEntry", false, replace_network_acl_entry},
    {"DeleteNetworkAclEntry", false, delete_network_acl_entry},
    {"ReplaceNetworkAclAssociation", false, replace_network_acl_association},
});

static_assert(operations::all_listed(acl_handlers),
              "every network ACL action is in the EC2 operation list");

}  // namespace

models::ec2::firewall::NewAclEntry acl_entry(const call::Call& call) {
    // Both port ends are parsed before any required parameter, so a malformed port is refused even
    // when NetworkAclId is missing as well.
    const auto from = call.params.integer("PortRange.From");
    const auto to = call.params.integer("PortRange.To");
    models::ec2::firewall::NewAclEntry entry;
    entry.network_acl_id = call.required("NetworkAclId");
    entry.rule_number = required_integer(call, "RuleNumber");
    entry.protocol = call.required("Protocol");
    entry.rule_action = call.required("RuleAction");
    entry.egress = call.flag("Egress");
    entry.cidr_block = call.required("CidrBlock");
    // Ends 80 and 81 give the range {80, 81}; 80 alone gives none and is dropped without an error,
    // though a malformed single end was already refused above.
    if (from && to) entry.port_range.emplace(*from, *to);
    return entry;
}

// An action without a row in the table gives an empty outcome, which the caller takes as "not
// mine"; this is not an error.
call::Outcome route_acls(const Ec2& ec2, std::string_view action, const call::Call& call) {
    return action_table::answer(acl_handlers, ec2, action, call);
}

}  // namespace quoravin::routes::ec2::firewall
