// Network ACLs of EC2 VPCs: the builders other EC2 parts store (the catch-all deny entry of a
// direction, a VPC's default ACL), the entry rules (the check of a requested entry, removal by
// rule number and direction, the entry order), and NetworkAcls, the operations of
// CreateNetworkAcl, DeleteNetworkAcl, ReplaceNetworkAclAssociation and the three entry actions,
// each one ledger change. Bookkeeping only: nothing reaches host networking. NetworkAcls holds
// the shared ledger and identifier source and nothing else; safe from any thread (the ledger
// serialises the changes). The free functions are pure, or edit only the state they are given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/firewall.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::acls {

// The rule number of the catch-all entries, which no request may create, replace or delete.
inline constexpr std::int64_t final_rule_number = 32767;

// Rule 32767, "-1", deny, 0.0.0.0/0, no port range, in the given direction.
AclEntry final_entry(bool egress);

// The default ACL of `vpc_id`: no associations or tags, the default flag set, and in entry order
// (egress before ingress, each by rule number) allow-all 100 and final_entry per direction.
NetworkAcl default_acl(std::string acl_id, std::string vpc_id);

// The entry order: egress before ingress, then ascending rule number.
bool entry_before(const AclEntry& a, const AclEntry& b);
// Sorts `entries` stably into the entry order.
void sort_entries(std::vector<AclEntry>& entries);

// The stored form of a requested entry. Checks, first failure reported: the rule number (1 to
// 32766), the action ("allow" or "deny", any letter case), the protocol ("-1", "all", "tcp",
// "udp", "icmp" in any case become "-1", "6", "17", "1"; a decimal of 0 to 255, one leading "+"
// allowed, stays as sent), the CIDR block, and for "6" and "17" only a port range within
// 0 <= from <= to <= 65535 (any other protocol drops the range unchecked). Throws
// "InvalidParameterValue" or "MissingParameter" (portRange).
AclEntry entry_from(const NewAclEntry& request);

// `entries` without the entry of `rule_number` and direction, the others in their order; throws
// "InvalidNetworkAclEntry.NotFound" (400) when there is none. The number is matched unchecked.
std::vector<AclEntry> without_entry(std::vector<AclEntry> entries, std::int64_t rule_number,
                                    bool egress);

// The ACL that holds an association, and the association, as copies.
struct FoundAssociation {
    NetworkAcl acl;
    AclAssociation association;
};
// The first association of that exact ID, the ACLs walked in ID order; throws
// `errors::association_not_found`.
FoundAssociation find_association(const ledger::Ec2State& state, std::string_view association_id);

// DeleteNetworkAcl inside a ledger change: refuses a missing ACL, a default ACL
// ("InvalidParameterValue") and one that still has a subnet ("DependencyViolation"), else
// removes it.
void delete_acl(ledger::Editor& editor, const std::string& acl_id);

class NetworkAcls {
  public:
    NetworkAcls(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids);

    // CreateNetworkAcl: the stored ACL, not default, holding the ingress and then the egress
    // catch-all entry (sorted at its first entry change) and the given tags.
    NetworkAcl create(const Region& region, const std::string& vpc_id, std::vector<Tag> tags) const;
    // DeleteNetworkAcl: delete_acl in one ledger change.
    void remove(const Region& region, const std::string& acl_id) const;
    // ReplaceNetworkAclAssociation: moves the association's subnet to `acl_id` (an ACL of the
    // same VPC, maybe the one holding it) under a new "aclassoc" ID, appended to its list;
    // returns that ID.
    std::string replace_association(const Region& region, const std::string& association_id,
                                    const std::string& acl_id) const;

    // CreateNetworkAclEntry: adds the entry, refusing one of a direction and rule number the ACL
    // has ("NetworkAclEntryAlreadyExists"); the list is sorted afterwards.
    void create_entry(const Region& region, const NewAclEntry& request) const;
    // ReplaceNetworkAclEntry: the entry of that direction and rule number, replaced whole; the
    // list is sorted afterwards.
    void replace_entry(const Region& region, const NewAclEntry& request) const;
    // DeleteNetworkAclEntry: removes the entry, the others keeping their order. Rule 32767 is
    // refused as create refuses it, so that no catch-all entry can go.
    void delete_entry(const Region& region, const std::string& acl_id, std::int64_t rule_number,
                      bool egress) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    ids::IdSourceHandle ids_;
};

}  // namespace quoravin::services::ec2::acls
