// Networks: EC2's face for the services that place resources in its VPCs (EFS's mount targets,
// ELBv2's balancers and target groups): the invocation::VpcNetworks reads over the EC2 service's
// ledger and security groups. Holds the service; safe for concurrent calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/invocation/vpc_networks.hpp"

namespace quoravin::services::ec2 {

class Ec2;

class Networks final : public invocation::VpcNetworks {
  public:
    explicit Networks(std::shared_ptr<const Ec2> ec2);

    std::vector<std::shared_ptr<const models::ec2::network::Subnet>> subnets(
        const models::region::Region& region, const std::vector<std::string>& ids) const override;
    void require_vpc(const models::region::Region& region, const std::string& id) const override;
    std::vector<models::ec2::firewall::SecurityGroup> security_groups(
        const models::region::Region& region, const std::vector<std::string>& ids) const override;

  private:
    std::shared_ptr<const Ec2> ec2_;
};

}  // namespace quoravin::services::ec2
