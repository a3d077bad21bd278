// Builders of network ACLs that other EC2 parts store: the catch-all deny entry of a direction
// and a VPC's default ACL. Owned by the EC2 firewall; pure functions, safe from any thread.
#pragma once

#include <string>

#include "models/ec2/firewall.hpp"

namespace quoravin::services::ec2::acls {

using models::ec2::firewall::AclEntry;
using models::ec2::firewall::NetworkAcl;

// Rule 32767, "-1", deny, 0.0.0.0/0, no port range, in the given direction.
AclEntry final_entry(bool egress);

// The default ACL of `vpc_id`: no associations or tags, the default flag set, and in entry order
// (egress before ingress, each by rule number) allow-all 100 and final_entry per direction.
NetworkAcl default_acl(std::string acl_id, std::string vpc_id);

}  // namespace quoravin::services::ec2::acls
