// Builders of security groups that other EC2 parts store: a VPC's default group and the rule
// that lets every outbound packet through. Owned by the EC2 firewall; pure functions (they only
// draw identifiers from the given source), safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/ec2/firewall.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::security_groups {

using models::ec2::firewall::GroupRule;
using models::ec2::firewall::SecurityGroup;

// The egress rule of `group_id` allowing all traffic ("-1", no ports) to 0.0.0.0/0.
GroupRule allow_all_egress(std::string rule_id, std::string_view group_id);

// The group "default" ("default VPC security group") of `vpc_id`, without tags, holding an
// ingress rule from its own members and then allow_all_egress; each rule draws an "sgr" ID, the
// ingress rule's first.
SecurityGroup default_group_with_id(const ids::IdSource& ids, std::string group_id,
                                    std::string_view vpc_id);

}  // namespace quoravin::services::ec2::security_groups
