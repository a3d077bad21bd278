/*
 * Turns security groups and their rules into XML nodes. For a group, side picks the rules of one
 * direction, permissions finds their distinct keys, and permission_node makes one item per key by
 * going through the same rules again. rule_node takes a single rule and writes it without
 * grouping. Children appear in the order they are added, so moving a call changes the reply.
 */
#include "routes/ec2/firewall_xml.hpp"

#include <algorithm>
#include <utility>

#include "routes/ec2/compute_xml.hpp"

namespace quoravin::routes::ec2::firewall_xml {
namespace {

using compute_xml::tag_set;
using models::ec2::firewall::GroupRule;
using models::ec2::firewall::SecurityGroup;

PermissionKey key_of(const GroupRule& rule) {
    return {rule.ip_protocol, rule.from_port, rule.to_port};
}

// The pointers refer into group.rules, so the list must not outlive the group or a change to that
// vector.
std::vector<const GroupRule*> side(const SecurityGroup& group, bool egress) {
    std::vector<const GroupRule*> out;
    for (const auto& rule : group.rules) {
        if (rule.egress == egress) out.push_back(&rule);
    }
    return out;
}

}  // namespace

XmlNode group_node(const SecurityGroup& group, std::string_view owner) {
    return XmlNode("item")
        .text("ownerId", owner)
        .text("groupId", group.id)
        .text("groupName", group.name)
        .text("groupDescription", group.description)
        .text("vpcId", group.vpc_id)
        .child(XmlNode("ipPermissions").children(permissions(side(group, false), owner)))
        .child(XmlNode("ipPermissionsEgress").children(permissions(side(group, true), owner)))
        .child(tag_set(group.tags));
}

std::vector<XmlNode> permissions(const std::vector<const GroupRule*>& rules,
                                 std::string_view owner) {
    // A vector with a linear search keeps the order of first appearance, which a sorted map would
    // lose. Ingress rules tcp 22, tcp 80, tcp 22 give two keys, tcp 22 and then tcp 80.
    std::vector<PermissionKey> keys;
    for (const GroupRule* rule : rules) {
        auto key = key_of(*rule);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
    std::vector<XmlNode> items;
    items.reserve(keys.size());
    for (const auto& key : keys) items.push_back(permission_node(key, rules, owner));
    return items;
}

XmlNode permission_node(const PermissionKey& key, const std::vector<const GroupRule*>& rules,
                        std::string_view owner) {
    XmlNode groups("groups");
    XmlNode ranges("ipRanges");
    for (const GroupRule* rule : rules) {
        if (!(key_of(*rule) == key)) continue;
        // A peer is either a group or a CIDR. The else branch dereferences cidr() on the strength
        // of that, so a further kind of peer would need its own branch here.
        if (const auto* peer = rule->peer.group_id()) {
            // userId is chained after described returns, so it follows the description when there
            // is one.
            groups.add_child(described("groupId", *peer, *rule).text("userId", owner));
        } else {
            ranges.add_child(described("cidrIp", rule->peer.cidr()->to_string(), *rule));
        }
    }
    XmlNode item("item");
    item.add_text("ipProtocol", key.ip_protocol);
    // An absent port is left out here, whereas rule_node writes it as -1.
    if (key.from_port) item.add_text("fromPort", *key.from_port);
    if (key.to_port) item.add_text("toPort", *key.to_port);
    // item is given up to the chain and not used again. The four lists are written even when
    // empty, and the last two are never filled here.
    return std::move(item)
        .child(std::move(groups))
        .child(std::move(ranges))
        .child(XmlNode("ipv6Ranges"))
        .child(XmlNode("prefixListIds"));
}

XmlNode described(std::string name, std::string text, const GroupRule& rule) {
    XmlNode item("item");
    item.add_text(std::move(name), std::move(text));
    if (rule.description) item.add_text("description", *rule.description);
    return item;
}

XmlNode rule_node(const GroupRule& rule, std::string_view owner) {
    XmlNode item("item");
    item.add_text("securityGroupRuleId", rule.rule_id)
        .add_text("groupId", rule.group_id)
        .add_text("groupOwnerId", owner)
        .add_text("isEgress", rule.egress)
        .add_text("ipProtocol", rule.ip_protocol)
        .add_text("fromPort", rule.from_port.value_or(-1))
        .add_text("toPort", rule.to_port.value_or(-1));
    // A CIDR peer becomes a plain text element, a group peer a nested one that carries the account
    // too.
    if (const auto* cidr = rule.peer.cidr()) {
        item.add_text("cidrIpv4", cidr->to_string());
    } else {
        item.add_child(XmlNode("referencedGroupInfo")
                           .text("groupId", *rule.peer.group_id())
                           .text("userId", owner));
    }
    if (rule.description) item.add_text("description", *rule.description);
    // The tag set is written empty and must come last, after the optional description.
    return std::move(item).child(XmlNode("tagSet"));
}

}  // namespace quoravin::routes::ec2::firewall_xml
