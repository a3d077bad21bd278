// The firewall router of the EC2 query API: security groups, their rules, and network ACLs with
// their entries and subnet associations. Stateless; every change and read goes through the Ec2
// parts, so it is safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "models/ec2/firewall.hpp"
#include "models/query.hpp"

#include "routes/ec2/call.hpp"
#include "services/ec2/ec2.hpp"

namespace quoravin::routes::ec2::firewall {

// The fifteen firewall actions; nothing for any other action (matched whole and
// case-sensitive, before any parameter is read).
call::Outcome route(const services::ec2::Ec2& ec2, std::string_view action, const call::Call& call);

// The two halves `route` asks in turn: the security-group actions (firewall_groups.cpp) and the
// network-ACL actions (firewall_acls.cpp), each declining every other action.
call::Outcome route_groups(const services::ec2::Ec2& ec2, std::string_view action,
                           const call::Call& call);
call::Outcome route_acls(const services::ec2::Ec2& ec2, std::string_view action,
                         const call::Call& call);

// -- Security groups (firewall_groups.cpp).

// The permissions of an authorize or revoke request: its IpPermissions.N items in ascending N;
// without any, the flat form (IpProtocol, FromPort, ToPort, one CidrIp); without that either,
// "MissingParameter" naming IpPermissions.
std::vector<models::ec2::firewall::Permission> permissions(const call::Call& call);
// One IpPermissions item, its prefix removed: IpProtocol required, FromPort and ToPort
// optional integers, its IpRanges (CidrIp) and Groups (GroupId), groups without those skipped.
models::ec2::firewall::Permission permission(const models::query::QueryParams& item);
// The two authorize actions and the two revoke actions, by direction.
std::vector<models::xml::XmlNode> authorize(const services::ec2::Ec2& ec2, const call::Call& call,
                                            bool egress);
std::vector<models::xml::XmlNode> revoke(const services::ec2::Ec2& ec2, const call::Call& call,
                                         bool egress);

// -- Network ACLs (firewall_acls.cpp).

// The entry of CreateNetworkAclEntry and ReplaceNetworkAclEntry, read in this order:
// PortRange.From and PortRange.To (optional integers), NetworkAclId, RuleNumber (an integer),
// Protocol, RuleAction, Egress ("true" or "false"), CidrBlock, all but the port ends required.
// The port range is kept only when both ends were sent. Values are judged by the ACL
// operations, not here.
models::ec2::firewall::NewAclEntry acl_entry(const call::Call& call);

}  // namespace quoravin::routes::ec2::firewall
