#include "services/ec2/acls.hpp"

#include <utility>

namespace quoravin::services::ec2::acls {
namespace {

AclEntry allow_all(bool egress) {
    AclEntry entry;
    entry.rule_number = 100;
    entry.protocol = "-1";
    entry.allow = true;
    entry.egress = egress;
    entry.cidr = models::ec2::cidr::Cidr{0, 0};
    return entry;
}

}  // namespace

AclEntry final_entry(bool egress) {
    AclEntry entry;
    entry.rule_number = 32767;
    entry.protocol = "-1";
    entry.allow = false;
    entry.egress = egress;
    entry.cidr = models::ec2::cidr::Cidr{0, 0};
    return entry;
}

NetworkAcl default_acl(std::string acl_id, std::string vpc_id) {
    NetworkAcl acl;
    acl.id = std::move(acl_id);
    acl.vpc_id = std::move(vpc_id);
    acl.entries = {allow_all(true), final_entry(true), allow_all(false), final_entry(false)};
    acl.is_default = true;
    return acl;
}

}  // namespace quoravin::services::ec2::acls
