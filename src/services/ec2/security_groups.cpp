#include "services/ec2/security_groups.hpp"

#include <utility>

namespace quoravin::services::ec2::security_groups {

GroupRule allow_all_egress(std::string rule_id, std::string_view group_id) {
    GroupRule rule;
    rule.rule_id = std::move(rule_id);
    rule.group_id = std::string(group_id);
    rule.egress = true;
    rule.ip_protocol = "-1";
    rule.peer.target = models::ec2::cidr::Cidr{0, 0};
    return rule;
}

SecurityGroup default_group_with_id(const ids::IdSource& ids, std::string group_id,
                                    std::string_view vpc_id) {
    GroupRule ingress;
    ingress.rule_id = ids.resource_id("sgr");
    ingress.group_id = group_id;
    ingress.ip_protocol = "-1";
    ingress.peer.target = group_id;
    GroupRule egress = allow_all_egress(ids.resource_id("sgr"), group_id);

    SecurityGroup group;
    group.id = std::move(group_id);
    group.name = "default";
    group.description = "default VPC security group";
    group.vpc_id = std::string(vpc_id);
    group.rules.push_back(std::move(ingress));
    group.rules.push_back(std::move(egress));
    return group;
}

}  // namespace quoravin::services::ec2::security_groups
