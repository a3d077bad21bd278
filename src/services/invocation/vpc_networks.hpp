// VpcNetworks: what the services that place resources in EC2's VPCs read of them: subnets, VPCs
// and the security groups named for a resource. Implemented over the EC2 service
// (services/ec2/networks.hpp) and handed at assembly to EFS (mount targets) and ELBv2 (balancers
// and target groups). Safe for concurrent calls; each call reads one view of the region.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/ec2/firewall.hpp"
#include "models/ec2/network.hpp"
#include "models/region.hpp"

namespace quoravin::services::invocation {

class VpcNetworks {
  public:
    virtual ~VpcNetworks() = default;
    // The subnets `ids` of the region in the order asked, shared with the stored records; the
    // first one missing throws EC2's "InvalidSubnetID.NotFound" refusal.
    virtual std::vector<std::shared_ptr<const models::ec2::network::Subnet>> subnets(
        const models::region::Region& region, const std::vector<std::string>& ids) const = 0;
    // Throws EC2's "InvalidVpcID.NotFound" refusal unless the region has the VPC `id`.
    virtual void require_vpc(const models::region::Region& region, const std::string& id) const = 0;
    // The security groups `ids` as DescribeSecurityGroups picks them by ID, throwing its
    // refusals.
    virtual std::vector<models::ec2::firewall::SecurityGroup> security_groups(
        const models::region::Region& region, const std::vector<std::string>& ids) const = 0;
};

}  // namespace quoravin::services::invocation
