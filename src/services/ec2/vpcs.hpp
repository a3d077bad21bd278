// VPCs of an EC2 region: CreateVpc (the VPC stored with its main route table, default security
// group and default network ACL in one ledger change), DeleteVpc (the four removed together
// once nothing else depends on the VPC) and the three attribute flags. Shared by the EC2 parts;
// safe from any thread (the ledger serialises the changes).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/network.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::vpcs {

enum class VpcAttribute {
    enable_dns_support,
    enable_dns_hostnames,
    enable_network_address_usage_metrics,
};

// "enableDnsSupport", "enableDnsHostnames", "enableNetworkAddressUsageMetrics": the names
// DescribeVpcAttribute reports them under.
std::string_view attribute_name(VpcAttribute attribute);
// The flag of `vpc` that `attribute` selects.
bool attribute_value(const Vpc& vpc, VpcAttribute attribute);

// Whether anything besides its three companions still belongs to the VPC: a subnet, an attached
// internet gateway, a group not named "default", a network ACL not marked default or a route
// table without a main association. Reads `state.indexes`, which must be current (inside a
// change, call Editor::indexes() first). Does not check that the VPC exists.
bool has_dependencies(const ledger::Ec2State& state, std::string_view vpc_id);

class Vpcs {
  public:
    Vpcs(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids);

    // CreateVpc: refuses a block that does not parse ("InvalidParameterValue" naming
    // "cidrBlock"), a prefix outside 16 to 28 ("InvalidVpc.Range") and a tenancy other than
    // "default" or "dedicated", in that order and before any ID is drawn.
    Vpc record(const Region& region, std::string_view cidr_block, std::string_view instance_tenancy,
               std::vector<Tag> tags, bool is_default) const;
    // DeleteVpc: the VPC with its default group, default ACL and main table, or
    // "DependencyViolation" while has_dependencies holds.
    void remove(const Region& region, const std::string& vpc_id) const;
    // ModifyVpcAttribute: the VPC as stored afterwards.
    Vpc modify_attribute(const Region& region, const std::string& vpc_id, VpcAttribute attribute,
                         bool value) const;
    // DescribeVpcAttribute: the flag's current value.
    bool attribute(const Region& region, const std::string& vpc_id, VpcAttribute attribute) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    ids::IdSourceHandle ids_;
};

}  // namespace quoravin::services::ec2::vpcs
