#include "services/ec2/networks.hpp"

#include <utility>

#include "models/ec2/catalog.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/errors.hpp"

namespace quoravin::services::ec2 {

Networks::Networks(std::shared_ptr<const Ec2> ec2) : ec2_(std::move(ec2)) {}

std::vector<std::shared_ptr<const models::ec2::network::Subnet>> Networks::subnets(
    const models::region::Region& region, const std::vector<std::string>& ids) const {
    return ec2_->ledger()->read(region, [&](const ledger::Ec2State& state) {
        std::vector<std::shared_ptr<const models::ec2::network::Subnet>> found;
        found.reserve(ids.size());
        for (const auto& id : ids) {
            const auto* subnet = state.subnets.find(id);
            if (subnet == nullptr) throw errors::subnet_not_found(id);
            found.push_back(*subnet);
        }
        return found;
    });
}

void Networks::require_vpc(const models::region::Region& region, const std::string& id) const {
    ec2_->ledger()->read(region, [&](const ledger::Ec2State& state) {
        if (state.vpcs.find(id) == nullptr) throw errors::vpc_not_found(id);
    });
}

std::vector<models::ec2::firewall::SecurityGroup> Networks::security_groups(
    const models::region::Region& region, const std::vector<std::string>& ids) const {
    return ec2_->security_groups().describe(region, models::ec2::catalog::Selection{ids, {}}, {});
}

}  // namespace quoravin::services::ec2
