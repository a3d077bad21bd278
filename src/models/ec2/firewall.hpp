// The firewall records of an EC2 region: security groups with their rules, and network ACLs with
// their entries and subnet associations. Plain values: copies are deep and independent, equality
// compares every field (lists in order). Association lists share their storage between copies
// (sequence.hpp), as a VPC's default ACL holds one per subnet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/ec2/cidr.hpp"
#include "models/ec2/sequence.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ec2::firewall {

using cidr::Cidr;
using tag::Tag;

// Where a rule's traffic comes from or goes to: a CIDR range or a referenced group's ID.
struct Peer {
    std::variant<Cidr, std::string> target;

    const Cidr* cidr() const { return std::get_if<Cidr>(&target); }
    const std::string* group_id() const { return std::get_if<std::string>(&target); }

    bool operator==(const Peer&) const = default;
};

struct GroupRule {
    std::string rule_id;   // "sgr-…"
    std::string group_id;  // the group holding the rule
    bool egress = false;
    std::string ip_protocol;              // "-1" for all
    std::optional<std::int64_t> from_port;  // none reads as -1
    std::optional<std::int64_t> to_port;
    Peer peer;
    std::optional<std::string> description;

    // The same direction, protocol, ports (both absent or both equal) and peer; the rule ID,
    // group and description do not count.
    static bool same_permission(const GroupRule& a, const GroupRule& b);

    bool operator==(const GroupRule&) const = default;
};

// One IpPermissions entry of a request before it is split into rules.
struct Permission {
    std::optional<std::int64_t> from_port;
    std::optional<std::int64_t> to_port;
    std::string ip_protocol;
    std::vector<std::pair<std::string, std::optional<std::string>>> ranges;  // CIDR, description
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;  // group, description

    bool operator==(const Permission&) const = default;
};

struct SecurityGroup {
    std::string id;    // "sg-…"
    std::string name;  // "default" for a VPC's default group
    std::string description;
    std::string vpc_id;
    std::vector<GroupRule> rules;  // both directions
    std::vector<Tag> tags;

    bool operator==(const SecurityGroup&) const = default;
};

// A CreateSecurityGroup request as the endpoint reads it; no VPC when the request names none.
struct NewSecurityGroup {
    std::string name;
    std::string description;
    std::vector<Tag> tags;
    std::optional<std::string> vpc_id;
};

struct AclEntry {
    std::int64_t rule_number = 0;  // the catch-all entry has 32767
    std::string protocol;          // "-1" for all
    bool allow = false;
    bool egress = false;
    Cidr cidr;
    std::optional<std::pair<std::int64_t, std::int64_t>> port_range;  // from, to

    bool operator==(const AclEntry&) const = default;
};

// A CreateNetworkAclEntry or ReplaceNetworkAclEntry request as the endpoint reads it, its
// texts as sent; the port range only when both of its ends were sent.
struct NewAclEntry {
    std::string network_acl_id;
    std::int64_t rule_number = 0;
    std::string protocol;
    std::string rule_action;
    std::string cidr_block;
    bool egress = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> port_range;  // from, to
};

struct AclAssociation {
    std::string id;  // "aclassoc-…"
    std::string subnet_id;

    bool operator==(const AclAssociation&) const = default;
};

struct NetworkAcl {
    std::string id;  // "acl-…"
    std::string vpc_id;
    std::vector<AclEntry> entries;  // both directions
    Sequence<AclAssociation> associations;  // in the order they were made
    std::vector<Tag> tags;
    bool is_default = false;

    bool operator==(const NetworkAcl&) const = default;
};

}  // namespace quoravin::models::ec2::firewall
