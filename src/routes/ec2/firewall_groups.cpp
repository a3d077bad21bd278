/*
 * Answers the EC2 query actions on security groups and their rules. A handler reads its parameters
 * from the call, asks the security-group service to act in the call's region, and turns the result
 * into the XML nodes of the reply. The handlers table ties action names to these functions, and
 * route_groups answers an action from that table. The ingress and egress actions differ just in a
 * flag that they pass on to authorize or revoke. Both of those parse the request through
 * permissions before they reach the service, so a malformed rule is refused before anything
 * changes.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "routes/ec2/action_table.hpp"
#include "routes/ec2/compute_xml.hpp"
#include "routes/ec2/firewall.hpp"
#include "routes/ec2/firewall_xml.hpp"
#include "routes/ec2/operations.hpp"

namespace quoravin::routes::ec2::firewall {
namespace {

using models::ec2::catalog::PageRequest;
using models::ec2::catalog::Selection;
using models::ec2::firewall::GroupRule;
using models::ec2::firewall::NewSecurityGroup;
using models::ec2::firewall::Permission;
using models::ec2::firewall::SecurityGroup;
using models::xml::XmlNode;
using services::ec2::Ec2;

// The required names are read in order, so a request with neither is refused for GroupName. VpcId
// may be absent and is passed on as it came.
std::vector<XmlNode> create_security_group(const Ec2& ec2, const call::Call& call) {
    NewSecurityGroup request;
    request.name = call.required("GroupName");
    request.description = call.required("GroupDescription");
    request.vpc_id = call.get("VpcId");
    request.tags = call.tags_for("security-group");
    // request is moved from here, so the reply reads the id and tags from the returned group
    // instead.
    const auto group = ec2.security_groups().create(call.region, std::move(request));
    std::vector<XmlNode> body = call::done();
    body.push_back(XmlNode::leaf("groupId", group.id));
    body.push_back(compute_xml::tag_set(group.tags));
    return body;
}

std::vector<XmlNode> delete_security_group(const Ec2& ec2, const call::Call& call) {
    const auto id = call.required("GroupId");
    ec2.security_groups().remove(call.region, id);
    std::vector<XmlNode> body = call::done();
    body.push_back(XmlNode::leaf("groupId", id));
    return body;
}

std::vector<XmlNode> describe_security_groups(const Ec2& ec2, const call::Call& call) {
    const auto names = call.list("GroupName");
    const Selection wanted{call.list("GroupId"), call.filters()};
    // The page request is handed to the lambda by the helper, not read up front. This keeps the
    // selection first: GroupId.1=sg-none with MaxResults=3 is answered with InvalidGroup.NotFound,
    // not with a complaint about MaxResults.
    const auto page = call::paged_after_selection(call, [&](const PageRequest& request) {
        return ec2.security_groups().page(call.region, wanted, names, request);
    });
    return call::paged("securityGroupInfo", page, [&](const SecurityGroup& group) {
        return firewall_xml::group_node(group, ec2.account());
    });
}

std::vector<XmlNode> describe_security_group_rules(const Ec2& ec2, const call::Call& call) {
    const Selection wanted{call.list("SecurityGroupRuleId"), call.filters()};
    const auto found = ec2.security_groups().describe_rules(call.region, wanted);
    // call.page() must stay below describe_rules, so that an unknown rule id is reported before a
    // page size out of range. Slicing here also means that the lookup finds the full selection
    // first and the page is cut from it.
    const auto page = call.page().slice(found);
    return call::paged("securityGroupRuleSet", page, [&](const GroupRule& rule) {
        return firewall_xml::rule_node(rule, ec2.account());
    });
}

std::vector<XmlNode> authorize_ingress(const Ec2& ec2, const call::Call& call) {
    return authorize(ec2, call, false);
}
std::vector<XmlNode> authorize_egress(const Ec2& ec2, const call::Call& call) {
    return authorize(ec2, call, true);
}
std::vector<XmlNode> revoke_ingress(const Ec2& ec2, const call::Call& call) {
    return revoke(ec2, call, false);
}
std::vector<XmlNode> revoke_egress(const Ec2& ec2, const call::Call& call) {
    return revoke(ec2, call, true);
}

// The flag is true for the two Describe rows and false for the rows that change something. The
// table is constexpr so that the static_assert below can test it at compile time: a new row whose
// action is not in the operation list stops the build.
constexpr auto handlers = models::operation_table::table<action_table::Row>({
    {"CreateSecurityGroup", false, create_security_group},
    {"DeleteSecurityGroup", false, delete_security_group},
    {"DescribeSecurityGroups", true, describe_security_groups},
    {"DescribeSecurityGroupRules", true, describe_security_group_rules},
    {"AuthorizeSecurityGroupIngress", false, authorize_ingress},
    {"AuthorizeSecurityGroupEgress", false, authorize_egress},
    {"RevokeSecurityGroupIngress", false, revoke_ingress},
    {"RevokeSecurityGroupEgress", false, revoke_egress},
});

static_assert(operations::all_listed(handlers),
              "every security-group action is in the EC2 operation list");

}  // namespace

// Parses one numbered IpPermissions item. The protocol must be present, while an absent port stays
// empty, which differs from a port of 0 or -1. The two ports are read independently and not
// compared here.
Permission permission(const models::query::QueryParams& item) {
    Permission permission;
    permission.ip_protocol = item.required("IpProtocol");
    permission.from_port = item.integer("FromPort");
    permission.to_port = item.integer("ToPort");
    for (const auto& range : item.nested("IpRanges")) {
        auto cidr = range.get("CidrIp");
        // An entry without CidrIp is skipped rather than refused, even when it has a description.
        // The permission may therefore end up with no ranges; the group loop below treats GroupId
        // the same way.
        if (cidr) permission.ranges.emplace_back(std::move(*cidr), range.get("Description"));
    }
    for (const auto& pair : item.nested("Groups")) {
        auto group = pair.get("GroupId");
        if (group) permission.groups.emplace_back(std::move(*group), pair.get("Description"));
    }
    return permission;
}

std::vector<Permission> permissions(const call::Call& call) {
    std::vector<Permission> out;
    const auto items = call.params.nested("IpPermissions");
    // A single numbered item is enough to choose this form, and the flat parameters are then
    // ignored.
    if (!items.empty()) {
        for (const auto& item : items) out.push_back(permission(item));
        return out;
    }
    auto protocol = call.get("IpProtocol");
    // With neither form present, the error names IpPermissions although IpProtocol was the
    // parameter looked up last.
    if (!protocol) throw AwsError::missing_parameter("IpPermissions");
    Permission flat;
    flat.ip_protocol = std::move(*protocol);
    flat.from_port = call.params.integer("FromPort");
    flat.to_port = call.params.integer("ToPort");
    // The flat form holds at most one CIDR range, with no description and no group peer.
    if (auto cidr = call.get("CidrIp")) flat.ranges.emplace_back(std::move(*cidr), std::nullopt);
    out.push_back(std::move(flat));
    return out;
}

std::vector<XmlNode> authorize(const Ec2& ec2, const call::Call& call, bool egress) {
    const auto group_id = call.required("GroupId");
    const auto wanted = permissions(call);
    // The service returns the rules it added, and the reply is built from those rather than from
    // the request, because rule_node needs their rule ids.
    const auto added = ec2.security_groups().authorize(call.region, group_id, egress, wanted);
    std::vector<XmlNode> rules;
    rules.reserve(added.size());
    for (const auto& rule : added) rules.push_back(firewall_xml::rule_node(rule, ec2.account()));
    std::vector<XmlNode> body = call::done();
    body.push_back(XmlNode::list("securityGroupRuleSet", "item", std::move(rules)));
    return body;
}

// Names the rules by the same permission parameters as authorize, so one parser serves both.
// GroupId is checked first, so a request lacking both it and the permissions is refused for
// GroupId.
std::vector<XmlNode> revoke(const Ec2& ec2, const call::Call& call, bool egress) {
    const auto group_id = call.required("GroupId");
    const auto wanted = permissions(call);
    ec2.security_groups().revoke(call.region, group_id, egress, wanted);
    return call::done();
}

// The table and its handlers have internal linkage, so other sources reach them through this
// function.
call::Outcome route_groups(const Ec2& ec2, std::string_view action, const call::Call& call) {
    return action_table::answer(handlers, ec2, action, call);
}

}  // namespace quoravin::routes::ec2::firewall
