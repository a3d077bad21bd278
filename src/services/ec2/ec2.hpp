// Ec2: the EC2 service object that the assembly builds once and shares. It owns the one ledger
// of every region's EC2 resources and the fixed catalogs around them (regions and zones,
// machine images, instance types), and hands each EC2 part a shared reference to the ledger.
// Immutable once built apart from its builders; safe to share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "clients/launches/launch_journal.hpp"
#include "clients/machines.hpp"
#include "models/ec2/catalog.hpp"
#include "models/region.hpp"
#include "clients/timer/timer.hpp"
#include "services/background/background.hpp"
#include "services/background/elastic_pool.hpp"
#include "services/ec2/acls.hpp"
#include "services/ec2/console_output.hpp"
#include "services/ec2/consoles.hpp"
#include "services/ec2/images.hpp"
#include "services/ec2/instances.hpp"
#include "services/ec2/machine_work.hpp"
#include "services/ec2/preflight.hpp"
#include "services/ec2/recovery.hpp"
#include "services/invocation/instance_profiles.hpp"
#include "services/ec2/internet_gateways.hpp"
#include "services/ec2/key_pairs.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/locations.hpp"
#include "services/ec2/route_tables.hpp"
#include "services/ec2/security_groups.hpp"
#include "services/ec2/subnets.hpp"
#include "services/ec2/tags.hpp"
#include "services/ec2/vpcs.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2 {

// How instances reach the host: the lxc client's path (named in the preflight's refusal), the
// preflight's limit, the owner label written on every machine, how many machine jobs run at
// once (the rest queue in order), the timer of the address waits and the pace of those waits.
struct MachineSettings {
    std::string lxc_binary = "lxc";
    std::chrono::milliseconds probe_timeout{5000};
    clients::machines::MachineOwner owner{std::string()};
    std::size_t max_machine_jobs = 8;
    clients::timer::TimerHandle timer;  // null: the thread's own sleep
    machine_work::MachineWork::Pace pace;
    background::BackgroundHandle jobs;  // null: a pool of their own of max_machine_jobs threads
    // The journal of answered launches whose machine may not exist yet; null: none kept.
    std::shared_ptr<const clients::launches::LaunchJournal> launches;
};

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
    // The host's machines, on which instances run; null until set. Builds the instance parts
    // on them (until then the preflight refuses every launch and start), their jobs on a pool
    // of their own.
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
    const invocation::InstanceProfilesHandle& instance_profiles() const { return profiles_; }
    const std::shared_ptr<clients::machines::Machines>& machines() const { return machines_; }
    const instances::Instances& instances() const { return *instances_; }
    const preflight::LxdPreflight& preflight() const { return *preflight_; }
    const images::MachineImages& machine_images() const { return machine_images_; }
    const console_output::ConsoleOutput& console_output() const { return *console_output_; }
    // The adoption of this owner's machines after a start; null until the machines are given.
    const recovery::Recovery* recovery() const { return recovery_.get(); }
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
    std::shared_ptr<clients::machines::Machines> machines_;
    images::MachineImages machine_images_;
    // The pool outlives the runner on it, which outlives the parts that submit to it.
    std::unique_ptr<background::ElasticPool> job_pool_;
    background::BackgroundHandle jobs_;
    std::shared_ptr<const preflight::LxdPreflight> preflight_;
    std::unique_ptr<instances::Instances> instances_;
    std::unique_ptr<console_output::ConsoleOutput> console_output_;
    std::unique_ptr<recovery::Recovery> recovery_;
    std::shared_ptr<const consoles::Consoles> consoles_;

    void build_machine_parts(MachineSettings settings);
};

}  // namespace quoravin::services::ec2
