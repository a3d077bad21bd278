#include "services/ec2/recovery.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <utility>

#include "models/ec2/cidr.hpp"
#include "models/ec2/record.hpp"
#include "models/region.hpp"
#include "services/ec2/acls.hpp"
#include "services/ec2/machine_work.hpp"
#include "services/ec2/route_tables.hpp"
#include "services/ec2/security_groups.hpp"
#include "services/ec2/subnets.hpp"

namespace quoravin::services::ec2::recovery {
namespace {

using clients::ClientError;
using clients::machines::MachineState;
using clients::machines::OwnedMachine;
using ledger::Editor;
using ledger::Instance;
using ledger::InstanceState;
using ledger::NetworkAcl;
using ledger::RouteTable;
using ledger::SecurityGroup;
using ledger::Subnet;
using ledger::Vpc;
using models::ec2::record::InstanceRecord;
using models::ec2::record::RecordError;

// The stored launch address without its prefix length ("10.0.1.4/24" gives "10.0.1.4").
std::optional<std::string> host_part(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    return address->substr(0, address->find('/'));
}

bool region_has_default_vpc(const Editor& editor) {
    bool found = false;
    editor.records<Vpc>().for_each([&found](const std::string&, const ledger::Stored<Vpc>& vpc) {
        if (vpc->is_default) found = true;
    });
    return found;
}

}  // namespace

RecoveryReport RecoveryReport::with(RecoveryReport report, const std::string& name,
                                    const Adoption& outcome) {
    if (const auto* error = std::get_if<ClientError>(&outcome)) {
        report.failures.push_back({name, *error});
    } else if (std::get<bool>(outcome)) {
        report.adopted.push_back(name);
    }
    return report;
}

Recovery::Recovery(clients::machines::MachineOwner owner, std::shared_ptr<ledger::Ledger> ledger,
                   std::shared_ptr<clients::machines::Machines> machines, ids::IdSourceHandle ids)
    : owner_(std::move(owner)),
      ledger_(std::move(ledger)),
      machines_(std::move(machines)),
      ids_(std::move(ids)) {}

RecoveryReport Recovery::recover() const {
    const auto machines = machines_->owned(owner_);
    RecoveryReport report;
    for (const auto& machine : machines) {
        const auto outcome = adopt(machine);
        report = RecoveryReport::with(std::move(report), machine.info.name, outcome);
        if (std::holds_alternative<bool>(outcome)) finish_key(machine);
    }
    return report;
}

void Recovery::finish_key(const OwnedMachine& machine) const {
    // A stopped machine gets its key when it next starts (power on).
    if (!machine.info.pending_key || machine.info.state != MachineState::Running) return;
    try {
        machine_work::install_pending_key(*machines_, machine.info.name, *machine.info.pending_key);
    } catch (const ClientError& error) {
        spdlog::warn("instance {}: key install after the restart failed: {}", machine.info.name,
                     error.what());
    }
}

Adoption Recovery::adopt(const OwnedMachine& machine) const {
    // Everything up to the ledger update reads only the machine and its record.
    InstanceRecord record;
    try {
        record = InstanceRecord::parse(machine.record);
    } catch (const RecordError& error) {
        return ClientError(error.what());
    }
    if (record.instance.id != machine.info.name) {
        return ClientError("record is for " + record.instance.id);
    }
    InstanceState state = InstanceState::stopped;
    switch (machine.info.state) {
        case MachineState::Running: state = InstanceState::running; break;
        case MachineState::Stopped: state = InstanceState::stopped; break;
        case MachineState::Missing: return ClientError("machine is missing");
    }
    // The address given at launch, whatever the power state: a stopped machine shows none, and
    // a fresh launch must not be handed it again.
    Instance instance = record.rebuild_instance(state, host_part(machine.address));

    const auto vpc_block = models::ec2::cidr::Cidr::parse(record.vpc.cidr);
    if (!vpc_block) return ClientError("bad VPC CIDR " + record.vpc.cidr);
    Vpc vpc;
    vpc.id = record.vpc.id;
    vpc.cidr = *vpc_block;
    vpc.cidr_association_id = ids_->resource_id("vpc-cidr-assoc");
    vpc.instance_tenancy = record.vpc.tenancy;
    vpc.enable_dns_support = true;
    vpc.is_default = record.vpc.is_default;
    vpc.tags = record.vpc.tags;

    Subnet subnet;
    try {
        subnet.cidr = record.subnet_cidr();
    } catch (const RecordError& error) {
        return ClientError(error.what());
    }
    subnet.id = record.subnet.id;
    subnet.vpc_id = record.vpc.id;
    subnet.availability_zone = record.subnet.availability_zone;
    subnet.available_ip_address_count = subnets::available_addresses(subnet.cidr);
    subnet.map_public_ip_on_launch = record.subnet.map_public_ip;
    subnet.tags = record.subnet.tags;

    const models::region::Region region(record.region);
    models::ec2::firewall::AclAssociation association{ids_->resource_id("aclassoc"), subnet.id};

    try {
        return ledger_->update_mode(
            region,
            [&](Editor& editor) -> Adoption {
                if (editor.find<Instance>(instance.id) != nullptr) return false;
                if (editor.find<Vpc>(vpc.id) == nullptr) {
                    std::string group_id;
                    for (const auto& group : record.instance.groups) {
                        if (group.name == "default") {
                            group_id = group.id;
                            break;
                        }
                    }
                    if (group_id.empty()) group_id = ids_->resource_id("sg");
                    SecurityGroup group =
                        security_groups::default_group_with_id(*ids_, group_id, vpc.id);
                    NetworkAcl acl = acls::default_acl(ids_->resource_id("acl"), vpc.id);
                    RouteTable table = route_tables::main_table(*ids_, vpc);
                    // One default VPC per region: a recorded default that finds another
                    // (the one made at this start) comes back as an ordinary VPC.
                    if (vpc.is_default && region_has_default_vpc(editor)) vpc.is_default = false;
                    std::string acl_id = acl.id;
                    std::string table_id = table.id;
                    std::string vpc_id = vpc.id;
                    editor.insert_new<SecurityGroup>(std::move(group_id), std::move(group));
                    editor.insert_new<NetworkAcl>(std::move(acl_id), std::move(acl));
                    editor.insert_new<RouteTable>(std::move(table_id), std::move(table));
                    editor.insert_new<Vpc>(std::move(vpc_id), std::move(vpc));
                }
                if (editor.find<Subnet>(subnet.id) == nullptr) {
                    subnets::associate_default_acl(editor, subnet.vpc_id, std::move(association));
                    std::string subnet_id = subnet.id;
                    editor.insert_new<Subnet>(std::move(subnet_id), std::move(subnet));
                }
                std::string instance_id = instance.id;
                editor.insert_new<Instance>(std::move(instance_id), std::move(instance));
                return true;
            },
            false);
    } catch (const std::exception& error) {
        // An ID already taken by another kind's record, say: this machine stays unadopted.
        return ClientError(error.what());
    }
}

}  // namespace quoravin::services::ec2::recovery
