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
      key_pairs_(ledger_, ids_, clock_),
      machine_images_(images_, account_) {
    build_machine_parts(nullptr, {});
}

void Ec2::build_machine_parts(std::shared_ptr<clients::machines::Machines> machines,
                              MachineSettings settings) {
    // The old parts, with the runner they hold, go before the new ones start.
    machine_parts_.reset();
    machine_parts_ =
        std::make_unique<MachineParts>(MachineGround{ledger_, images_, account_, ids_, clock_},
                                       std::move(machines), std::move(settings), profiles_);
    tags_.with_keeper(machine_parts_->keeper());
}

Ec2& Ec2::with_observability(std::shared_ptr<const observability::Observability> observer) {
    ledger_->observe(std::move(observer));
    return *this;
}

Ec2& Ec2::with_instance_profiles(invocation::InstanceProfilesHandle profiles) {
    profiles_ = std::move(profiles);
    machine_parts_->with_instance_profiles(profiles_);
    return *this;
}

Ec2& Ec2::with_machines(std::shared_ptr<clients::machines::Machines> machines,
                        MachineSettings settings) {
    build_machine_parts(std::move(machines), std::move(settings));
    return *this;
}

Ec2& Ec2::with_terminals(std::shared_ptr<clients::terminals::Terminals> terminals) {
    consoles_ = std::make_shared<const consoles::Consoles>(ledger_, std::move(terminals));
    return *this;
}

Ec2& Ec2::with_ssh_keys(clients::ssh_keys::SshKeysHandle keys) {
    key_pairs_ = key_pairs::KeyPairs(ledger_, ids_, clock_, std::move(keys));
    return *this;
}

}  // namespace quoravin::services::ec2
