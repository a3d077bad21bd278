#include "services/ec2/default_network.hpp"

#include <string>

#include "services/ec2/ec2.hpp"

namespace quoravin::services::ec2::default_network {

namespace {

struct DefaultSubnetRow {
    const char* zone;
    const char* cidr_block;
};

constexpr DefaultSubnetRow default_subnet_rows[] = {
    {"us-east-1a", "172.31.0.0/20"},
    {"us-east-1b", "172.31.16.0/20"},
    {"us-east-1c", "172.31.32.0/20"},
};

}  // namespace

DefaultNetwork::DefaultNetwork(const vpcs::Vpcs& vpcs, const subnets::Subnets& subnets)
    : vpcs_(vpcs), subnets_(subnets) {}

DefaultNetwork::DefaultNetwork(const Ec2& ec2) : DefaultNetwork(ec2.vpcs(), ec2.subnets()) {}

DefaultNetworkRecords DefaultNetwork::create(const RegionCatalog& regions) const {
    // Resolved before anything is made, so a missing region leaves the ledger untouched.
    const Region region = regions.resolve("us-east-1");
    DefaultNetworkRecords made;
    made.vpc = vpcs_.record(region, "172.31.0.0/16", "default", {}, true);
    for (const DefaultSubnetRow& row : default_subnet_rows)
        made.subnets.push_back(subnet(region, made.vpc.id, row.zone, row.cidr_block));
    return made;
}

Subnet DefaultNetwork::subnet(const Region& region, std::string_view vpc_id, std::string_view zone,
                              std::string_view cidr_block) const {
    const Subnet created = subnets_.create(
        region, subnets::SubnetRequest{std::string(vpc_id), std::string(cidr_block), {},
                                       std::string(zone)});
    return subnets_.make_default(region, created.id);
}

}  // namespace quoravin::services::ec2::default_network
