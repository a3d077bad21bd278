// How the permissions of an authorize or revoke request become security-group rules, and the
// one-line text of a rule that EC2's duplicate and not-found refusals quote. Pure functions;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/firewall.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::rules {

// The stored form of a protocol as sent: "-1" for "-1" or "all", "tcp" for "tcp" or "6", "udp"
// for "udp" or "17", "icmp" for "icmp" or "1" (names in any letter case), any other decimal
// number 0 to 255 (one leading "+" allowed) exactly as sent; otherwise throws
// "InvalidParameterValue" "Invalid value '{protocol}' for IP protocol. Unknown protocol.".
std::string protocol(std::string_view sent);

// One rule per IP range and then per group pair of each permission, in request order, for
// `group_id` in the given direction, with empty rule IDs. TCP and UDP need both ports within
// 0 ≤ from ≤ to ≤ 65535; "-1" drops the ports; other protocols keep them unchecked. Ranges must
// be CIDR blocks; every permission needs a peer. The first bad permission throws its
// "InvalidParameterValue" and no rule is returned.
std::vector<GroupRule> expand(std::string_view group_id, bool egress,
                              const std::vector<Permission>& permissions);

// "peer: {cidr or group}, {PROTOCOL}, from port: {from}, to port: {to}, ALLOW", an absent port
// written -1.
std::string describe(const GroupRule& rule);

}  // namespace quoravin::services::ec2::rules
