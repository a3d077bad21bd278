// Subnets: CreateSubnet, DeleteSubnet and ModifySubnetAttribute over the EC2 ledger, and the
// live available-address count that described subnets show. Each operation is one ledger change
// (all or nothing, with change events). Built with the shared ledger and ID source; safe from
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/cidr.hpp"
#include "models/ec2/firewall.hpp"
#include "models/ec2/network.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::subnets {

// What CreateSubnet carries: the block as the client sent it, and the zone when one is named.
struct SubnetRequest {
    std::string vpc_id;
    std::string cidr_block;
    std::vector<Tag> tags;
    std::optional<std::string> availability_zone;
};

// The block's first and last addresses (all host bits set; 255.255.255.255 for a prefix of 0).
std::uint32_t first_address(const Cidr& block);
std::uint32_t last_address(const Cidr& block);
// 2^(32 − prefix) − 5 − `in_use`, 0 when that would be negative.
std::uint64_t available_addresses(const Cidr& block, std::uint64_t in_use = 0);

// Throws "InvalidVpcID.NotFound" when the subnet's VPC is absent, "InvalidSubnet.Range" for a
// prefix outside 16..28 or a block not inside the VPC's, "InvalidSubnet.Conflict" when it
// overlaps a subnet of the same VPC. Changes nothing.
void check_placement(ledger::Editor& editor, const Subnet& subnet);
// Appends the association to the VPC's default network ACL (the first by ID); drops it when
// the VPC has none.
void associate_default_acl(ledger::Editor& editor, std::string_view vpc_id,
                           AclAssociation association);
// Removes every association of the VPC's network ACLs and route tables that names the subnet;
// main associations name none and stay.
void forget_associations(ledger::Editor& editor, std::string_view vpc_id,
                         std::string_view subnet_id);
// A copy of the subnet whose available-address count leaves out its instances that are not
// terminated, as the state's indexes count them (current in a view; inside a change, pass the
// state only after Editor::indexes()).
Subnet with_usage(const ledger::Ec2State& state, const Subnet& subnet);

class Subnets {
  public:
    Subnets(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids);

    // CreateSubnet. The block and the zone are checked before the ledger: a malformed block is
    // "InvalidParameterValue" for cidrBlock, an unknown zone "InvalidParameterValue" naming the
    // region's three zones (whatever the VPC). Returns the subnet as stored.
    Subnet create(const Region& region, const SubnetRequest& request) const;
    // DeleteSubnet: "InvalidSubnetID.NotFound", then "DependencyViolation" while an instance
    // that is not terminated lives in it; forgets its associations.
    void remove(const Region& region, std::string_view subnet_id) const;
    // ModifySubnetAttribute (MapPublicIpOnLaunch): returns the subnet as stored afterwards.
    Subnet modify_attribute(const Region& region, std::string_view subnet_id,
                            bool map_public_ip_on_launch) const;
    // Makes the subnet a default one of its zone, with public addresses on: what the default
    // VPC's subnets are. Returns the subnet as stored afterwards.
    Subnet make_default(const Region& region, std::string_view subnet_id) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    ids::IdSourceHandle ids_;
};

}  // namespace quoravin::services::ec2::subnets
