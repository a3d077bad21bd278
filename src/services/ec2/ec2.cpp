#include "services/ec2/ec2.hpp"

#include <utility>

namespace quoravin::services::ec2 {

Ec2::Ec2(std::string account, RegionCatalog regions, std::map<std::string, std::string> images,
         ids::IdSourceHandle ids, clock::ClockHandle clock)
    : account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      ledger_(std::make_shared<ledger::Ledger>()),
      locations_(std::move(regions)),
      images_(std::move(images), "x86_64"),
      tags_(ledger_),
      vpcs_(ledger_, ids_),
      subnets_(ledger_, ids_),
      network_acls_(ledger_, ids_),
      gateways_(ledger_, ids_),
      route_tables_(ledger_, ids_),
      security_groups_(ledger_, ids_),
      key_pairs_(ledger_, ids_, clock_) {}

Ec2& Ec2::with_observability(std::shared_ptr<const observability::Observability> observer) {
    ledger_->observe(std::move(observer));
    return *this;
}

Ec2& Ec2::with_instance_profiles(instance_profiles::InstanceProfilesHandle profiles) {
    profiles_ = std::move(profiles);
    return *this;
}

Ec2& Ec2::with_ssh_keys(clients::ssh_keys::SshKeysHandle keys) {
    key_pairs_ = key_pairs::KeyPairs(ledger_, ids_, clock_, std::move(keys));
    return *this;
}

Ec2& Ec2::with_machines(std::shared_ptr<clients::machines::Machines> machines) {
    machines_ = std::move(machines);
    return *this;
}

}  // namespace quoravin::services::ec2
