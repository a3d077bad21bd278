// DefaultNetwork: the default VPC of "us-east-1" and its three subnets, made at start from the
// ordinary VPC and subnet operations. Owned by the start-up wiring for one call; borrows the
// EC2 parts, holds no state of its own, and is as thread-safe as they are (each step is its own
// ledger change, none held across steps).
#pragma once

#include <string_view>
#include <vector>

#include "models/ec2/network.hpp"
#include "models/region.hpp"
#include "services/ec2/names.hpp"
#include "services/ec2/subnets.hpp"
#include "services/ec2/vpcs.hpp"

namespace quoravin::services::ec2 {
class Ec2;
}

namespace quoravin::services::ec2::default_network {

// What a complete run made: the VPC and its subnets in zone order, each as it was left.
struct DefaultNetworkRecords {
    Vpc vpc;
    std::vector<Subnet> subnets;
};

class DefaultNetwork {
  public:
    // Both parts must outlive the object.
    DefaultNetwork(const vpcs::Vpcs& vpcs, const subnets::Subnets& subnets);
    explicit DefaultNetwork(const Ec2& ec2);

    // Resolves "us-east-1" in `regions` (its "InvalidRegion" unchanged, nothing made), then
    // makes the VPC 172.31.0.0/16 and the subnets 172.31.0.0/20, 172.31.16.0/20 and
    // 172.31.32.0/20 in zones a, b and c: seven ledger changes in that order. The first AwsError
    // ends the run; what was already made stays.
    DefaultNetworkRecords create(const RegionCatalog& regions) const;
    // Creates one untagged subnet of `vpc_id` in `zone` and makes it the zone's default, with
    // its public addresses on; returns it as stored after the second change.
    Subnet subnet(const Region& region, std::string_view vpc_id, std::string_view zone,
                  std::string_view cidr_block) const;

  private:
    const vpcs::Vpcs& vpcs_;
    const subnets::Subnets& subnets_;
};

}  // namespace quoravin::services::ec2::default_network
