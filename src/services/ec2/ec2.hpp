// Ec2: the EC2 service object that the assembly builds once and shares. It owns the one ledger
// of every region's EC2 resources and the fixed catalogs around them (regions and zones,
// machine images, instance types), and hands each EC2 part a shared reference to the ledger.
// Immutable once built apart from its builders; safe to share between threads.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "clients/machines.hpp"
#include "models/ec2/catalog.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/acls.hpp"
#include "services/ec2/consoles.hpp"
#include "services/ec2/images.hpp"
#include "services/ec2/internet_gateways.hpp"
#include "services/ec2/key_pairs.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/locations.hpp"
#include "services/ec2/machine_parts.hpp"
#include "services/ec2/route_tables.hpp"
#include "services/ec2/security_groups.hpp"
#include "services/ec2/subnets.hpp"
#include "services/ec2/tags.hpp"
#include "services/ec2/vpcs.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/instance_profiles.hpp"

namespace quoravin::services::ec2 {

class Ec2 {
  public:
    // The images map is the configuration's image ID → image source; every image is "x86_64".
    // No resource, region or zone is made here.
    Ec2(std::string account, RegionCatalog regions, std::map<std::string, std::string> images,
        ids::IdSourceHandle ids, clock::ClockHandle clock);
    Ec2(const Ec2&) = delete;
    Ec2& operator=(const Ec2&) = delete;

    // Events of changes and job outcomes go to `observer` from now on; until then changes
    // commit without events.
    Ec2& with_observability(std::shared_ptr<const observability::Observability> observer);
    // The resolver of the instance profiles named at launch, replacing any earlier one.
    Ec2& with_instance_profiles(invocation::InstanceProfilesHandle profiles);
    // The key tool that makes and fingerprints key pairs; until one is given, creating or
    // importing a key pair is "InternalFailure".
    Ec2& with_ssh_keys(clients::ssh_keys::SshKeysHandle keys);
    // The host's machines, on which instances run; null until set. Builds the machine parts
    // on them anew (until then the preflight refuses every launch and start).
    Ec2& with_machines(std::shared_ptr<clients::machines::Machines> machines,
                       MachineSettings settings = {});
    // The host's terminals, through which running instances' consoles open; until they are
    // given no console opens.
    Ec2& with_terminals(std::shared_ptr<clients::terminals::Terminals> terminals);

    // The account's twelve digits: the owner of every resource, and the account of its ARNs.
    const std::string& account() const { return account_; }
    const ids::IdSourceHandle& ids() const { return ids_; }
    const clock::ClockHandle& clock() const { return clock_; }
    const std::shared_ptr<ledger::Ledger>& ledger() const { return ledger_; }
    const RegionCatalog& regions() const { return locations_.catalog(); }
    const locations::Locations& locations() const { return locations_; }
    const models::ec2::catalog::ImageCatalog& images() const { return images_; }
    const models::ec2::catalog::InstanceTypes& instance_types() const { return instance_types_; }
    const tags::ResourceTags& tags() const { return tags_; }
    const vpcs::Vpcs& vpcs() const { return vpcs_; }
    const subnets::Subnets& subnets() const { return subnets_; }
    const acls::NetworkAcls& network_acls() const { return network_acls_; }
    const internet_gateways::InternetGateways& internet_gateways() const { return gateways_; }
    const route_tables::RouteTables& route_tables() const { return route_tables_; }
    const security_groups::SecurityGroups& security_groups() const { return security_groups_; }
    const key_pairs::KeyPairs& key_pairs() const { return key_pairs_; }
    const images::MachineImages& machine_images() const { return machine_images_; }
    // The instances and what runs them on the host's machines.
    const MachineParts& machine_parts() const { return *machine_parts_; }
    // The consoles of running instances; null until the terminals are given.
    const std::shared_ptr<const consoles::Consoles>& consoles() const { return consoles_; }

  private:
    std::string account_;
    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    std::shared_ptr<ledger::Ledger> ledger_;
    locations::Locations locations_;
    models::ec2::catalog::ImageCatalog images_;
    models::ec2::catalog::InstanceTypes instance_types_;
    tags::ResourceTags tags_;
    vpcs::Vpcs vpcs_;
    subnets::Subnets subnets_;
    acls::NetworkAcls network_acls_;
    internet_gateways::InternetGateways gateways_;
    route_tables::RouteTables route_tables_;
    security_groups::SecurityGroups security_groups_;
    key_pairs::KeyPairs key_pairs_;
    invocation::InstanceProfilesHandle profiles_;
    images::MachineImages machine_images_;
    std::unique_ptr<MachineParts> machine_parts_;
    std::shared_ptr<const consoles::Consoles> consoles_;

    void build_machine_parts(std::shared_ptr<clients::machines::Machines> machines,
                             MachineSettings settings);
};

}  // namespace quoravin::services::ec2
