// Security groups of EC2 VPCs: the builders other EC2 parts store (a VPC's default group, the
// allow-all egress rule), the rule-list arithmetic of authorize and revoke, and SecurityGroups,
// the operations of CreateSecurityGroup, DescribeSecurityGroups, DescribeSecurityGroupRules,
// DeleteSecurityGroup and the four authorize and revoke actions, each one ledger change or
// view. Bookkeeping only: no rule reaches a host firewall. SecurityGroups holds the shared
// ledger and identifier source and nothing else; safe from any thread (the ledger serialises
// the changes). The free functions are pure, or edit only the state they are given.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/ec2/firewall.hpp"
#include "models/region.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::security_groups {

// The egress rule of `group_id` allowing all traffic ("-1", no ports) to 0.0.0.0/0.
GroupRule allow_all_egress(std::string rule_id, std::string_view group_id);

// The group "default" ("default VPC security group") of `vpc_id`, without tags, holding an
// ingress rule from its own members and then allow_all_egress; each rule draws an "sgr" ID, the
// ingress rule's first.
SecurityGroup default_group_with_id(const ids::IdSource& ids, std::string group_id,
                                    std::string_view vpc_id);

// `current` with copies of `added` appended in order; throws "InvalidPermission.Duplicate"
// for the first added rule that is the same permission as a rule already in the list (an
// earlier added one included).
std::vector<GroupRule> merge(std::vector<GroupRule> current, const std::vector<GroupRule>& added);
// `current` without, for each removed rule in order, the first rule left that is the same
// permission; throws "InvalidPermission.NotFound" for the first removed rule left unmatched.
std::vector<GroupRule> subtract(std::vector<GroupRule> current,
                                const std::vector<GroupRule>& removed);

// Whether an instance that is not terminated lists the group, or a rule of another group
// names it as its peer; read from the state's indexes, which must be up to date.
bool in_use(const ledger::Ec2State& state, const std::string& group_id);
// Throws `errors::group_not_found` for the first rule whose peer group is not in the state.
void check_peers(const ledger::Ec2State& state, const std::vector<GroupRule>& rules);

// DeleteSecurityGroup inside a ledger change: refuses a missing group, a default group
// ("CannotDelete") and a group in use ("DependencyViolation"), else removes it.
void delete_group(ledger::Editor& editor, const std::string& group_id);

class SecurityGroups {
  public:
    SecurityGroups(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids);

    // CreateSecurityGroup: the stored group, holding only the allow-all egress rule. Refuses a
    // request without VPC ("VPCIdNotSpecified", whatever default VPC the region has), the names
    // "default" and "sg-…", a missing VPC and a name already taken in the VPC.
    SecurityGroup create(const Region& region, NewSecurityGroup request) const;
    // DescribeSecurityGroups as a whole listing in ID order: the groups the selection picks,
    // narrowed to `names` when some are given (each must belong to a picked group).
    std::vector<SecurityGroup> describe(const Region& region, const Selection& selection,
                                        const std::vector<std::string>& names) const;
    // One page of that listing, cut as slicing the whole listing would cut it.
    Page<SecurityGroup> page(const Region& region, const Selection& selection,
                             const std::vector<std::string>& names,
                             const PageRequest& request) const;
    // DescribeSecurityGroupRules: the rules of the groups in ID order, each group's in stored
    // order, that the selection picks. A "group-id" filter of plain IDs reads those groups only.
    std::vector<GroupRule> describe_rules(const Region& region, const Selection& selection) const;
    // Authorize…: the rules added, with their new "sgr" IDs.
    std::vector<GroupRule> authorize(const Region& region, const std::string& group_id, bool egress,
                                     const std::vector<Permission>& permissions) const;
    // Revoke…: removes one stored rule per requested rule, matched by permission.
    void revoke(const Region& region, const std::string& group_id, bool egress,
                const std::vector<Permission>& permissions) const;
    // DeleteSecurityGroup: delete_group in one ledger change.
    void remove(const Region& region, const std::string& group_id) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    ids::IdSourceHandle ids_;
};

}  // namespace quoravin::services::ec2::security_groups
