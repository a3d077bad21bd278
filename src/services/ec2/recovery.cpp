#include "services/ec2/names.hpp"
#include "services/ec2/recovery.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "models/ec2/cidr.hpp"
#include "models/ec2/record.hpp"
#include "models/region.hpp"
#include "services/ec2/acls.hpp"
#include "services/ec2/keeper.hpp"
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
      ids_(std::move(ids)),
      timer_(std::make_shared<const clients::timer::ThreadTimer>()) {}

Recovery& Recovery::with_timer(clients::timer::TimerHandle timer) {
    if (timer != nullptr) timer_ = std::move(timer);
    return *this;
}

Recovery& Recovery::with_resume(Resume resume) {
    resume_ = std::move(resume);
    return *this;
}

Recovery& Recovery::with_launches(std::shared_ptr<const clients::launches::LaunchJournal> launches,
                                  Relaunch relaunch) {
    launches_ = std::move(launches);
    relaunch_ = std::move(relaunch);
    return *this;
}

std::vector<OwnedMachine> Recovery::with_journal(
    std::vector<OwnedMachine> machines,
    std::vector<std::optional<clients::machines::MachineSpec>>& relaunched,
    RecoveryReport& report) const {
    relaunched.assign(machines.size(), std::nullopt);
    if (launches_ == nullptr) return machines;
    std::vector<clients::launches::LaunchJournal::Entry> entries;
    try {
        entries = launches_->entries();
    } catch (const ClientError& error) {
        report.failures.push_back({launches_->directory().string(), error});
        return machines;
    }
    for (auto& entry : entries) {
        if (const auto* error = std::get_if<ClientError>(&entry.launch)) {
            // Named by its machine; the error names the file.
            report.failures.push_back({entry.file.stem().string(), *error});
            continue;
        }
        auto& spec = std::get<clients::machines::MachineSpec>(entry.launch);
        const auto listed = std::find_if(machines.begin(), machines.end(), [&](const OwnedMachine& m) {
            return m.info.name == spec.name;
        });
        if (listed != machines.end()) {
            // The launch made its machine, which takes over what was asked meanwhile; one still
            // stopped was answered pending and starts.
            if (!listed->notes.tags) listed->notes.tags = entry.notes.tags;
            if (!listed->notes.requested_state) listed->notes.requested_state = entry.notes.requested_state;
            if (listed->info.state == MachineState::Stopped && !listed->notes.requested_state) {
                listed->notes.requested_state = "running";
            }
            try {
                launches_->done(spec.name);
            } catch (const ClientError& error) {
                spdlog::warn("instance {}: {}", spec.name, error.what());
            }
            continue;
        }
        if (spec.owner != owner_) continue;
        if (entry.notes.requested_state == std::string("terminated")) {
            // Terminated before its machine was made: nothing is left to make or to know.
            try {
                launches_->done(spec.name);
            } catch (const ClientError& error) {
                spdlog::warn("instance {}: {}", spec.name, error.what());
            }
            continue;
        }
        clients::machines::MachineInfo info{spec.name, std::nullopt, MachineState::Stopped,
                                            spec.pending_key, std::nullopt};
        machines.push_back(OwnedMachine{std::move(info), spec.record, spec.address,
                                        {std::nullopt, entry.notes.tags}});
        relaunched.push_back(std::move(spec));
    }
    return machines;
}

std::vector<OwnedMachine> Recovery::settled_listing() const {
    auto listed = machines_->owned(owner_);
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (const auto& machine : listed) names.push_back(machine.info.name);
    // A stop or the start of a reboot that a killed server left running still changes its
    // machine: adopted before it ends, the machine would be taken for what it is about to stop
    // being. The machines are listed again once no operation holds one.
    std::chrono::milliseconds waited{0};
    bool held_any = false;
    while (true) {
        std::vector<std::string> held;
        try {
            held = machines_->busy(names);
        } catch (const ClientError& error) {
            spdlog::warn("EC2 recovery cannot read the host's operations: {}", error.what());
            break;
        }
        if (held.empty()) break;
        if (waited >= settle_bound) {
            spdlog::warn(
                "EC2 recovery: an operation of the host still holds {} machine(s), {} first; "
                "they are adopted as they are now",
                held.size(), held.front());
            break;
        }
        held_any = true;
        timer_->sleep(settle_step);
        waited += settle_step;
    }
    if (!held_any) return listed;
    auto settled = machines_->owned(owner_);
    // One that a teardown deleted meanwhile still ends terminated, as was answered: it comes
    // back from the first listing, and its teardown, resumed, finds it gone.
    for (auto& first : listed) {
        if (first.notes.requested_state != std::string("terminated")) continue;
        const auto named = [&](const OwnedMachine& m) { return m.info.name == first.info.name; };
        if (std::none_of(settled.begin(), settled.end(), named))
            settled.push_back(std::move(first));
    }
    return settled;
}

RecoveryReport Recovery::recover() const {
    RecoveryReport report;
    std::vector<std::optional<clients::machines::MachineSpec>> relaunched;
    const auto machines = with_journal(settled_listing(), relaunched, report);
    // Every machine is read first, then each region's are adopted in one ledger update: a
    // subnet takes launches from its adoption on, so a launch landing between two adoptions of
    // one subnet would be handed the address of a machine still to come.
    std::vector<std::variant<ClientError, Placed>> read;
    read.reserve(machines.size());
    for (std::size_t i = 0; i < machines.size(); ++i) {
        read.push_back(prepare(machines[i]));
        auto* placed = std::get_if<Placed>(&read.back());
        if (placed != nullptr && relaunched[i]) placed->instance.state = InstanceState::pending;
    }
    std::vector<Adoption> outcomes(machines.size(), Adoption{false});
    std::vector<bool> done(machines.size(), false);
    for (std::size_t first = 0; first < machines.size(); ++first) {
        if (done[first]) continue;
        const auto* placed = std::get_if<Placed>(&read[first]);
        if (placed == nullptr) {
            outcomes[first] = std::get<ClientError>(read[first]);
            done[first] = true;
            continue;
        }
        const models::region::Region region(placed->record.region);
        std::vector<std::size_t> members;
        for (std::size_t i = first; i < machines.size(); ++i) {
            const auto* other = std::get_if<Placed>(&read[i]);
            if (!done[i] && other != nullptr && other->record.region == placed->record.region) {
                members.push_back(i);
                done[i] = true;
            }
        }
        try {
            ledger_->update_mode(
                region,
                [&](Editor& editor) {
                    for (const auto i : members) {
                        outcomes[i] = place(editor, std::get<Placed>(read[i]));
                    }
                },
                false);
        } catch (const std::exception& error) {
            for (const auto i : members) outcomes[i] = ClientError(error.what());
        }
    }
    for (std::size_t i = 0; i < machines.size(); ++i) {
        report = RecoveryReport::with(std::move(report), machines[i].info.name, outcomes[i]);
    }
    for (std::size_t i = 0; i < machines.size(); ++i) {
        if (std::holds_alternative<bool>(outcomes[i]) && !relaunched[i]) finish_key(machines[i]);
    }
    // Terminations first: a machine to be torn down waits behind no stop or start of another,
    // which may itself wait for an operation a killed server left running on the host.
    for (const bool terminations : {true, false}) {
        for (std::size_t i = 0; i < machines.size(); ++i) {
            const auto* adopted = std::get_if<bool>(&outcomes[i]);
            const auto* placed = std::get_if<Placed>(&read[i]);
            if (adopted == nullptr || !*adopted || placed == nullptr) continue;
            const auto state = placed->instance.state;
            if ((state == InstanceState::shutting_down) != terminations) continue;
            if (relaunched[i]) {
                if (relaunch_) relaunch_(models::region::Region(placed->record.region), *relaunched[i]);
                continue;
            }
            if (!resume_) continue;
            if (state == InstanceState::shutting_down || state == InstanceState::stopping ||
                state == InstanceState::pending) {
                resume_(models::region::Region(placed->record.region), placed->instance.id, state);
            }
        }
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
    auto prepared = prepare(machine);
    if (auto* error = std::get_if<ClientError>(&prepared)) return *error;
    auto& placed = std::get<Placed>(prepared);
    try {
        return ledger_->update_mode(
            models::region::Region(placed.record.region),
            [&](Editor& editor) { return place(editor, placed); }, false);
    } catch (const std::exception& error) {
        return ClientError(error.what());
    }
}

std::variant<ClientError, Recovery::Placed> Recovery::prepare(const OwnedMachine& machine) const {
    // Reads only the machine and its record.
    Placed placed;
    InstanceRecord& record = placed.record;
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
    placed.instance = record.rebuild_instance(state, host_part(machine.address));
    // What was asked after the launch: the tags as last set, and the state last asked for when
    // the machine is not in it yet (the job that would have made it so is resumed).
    if (machine.notes.tags) {
        try {
            placed.instance.tags = models::ec2::record::parse_tags(*machine.notes.tags);
        } catch (const RecordError& error) {
            return ClientError(error.what());
        }
    }
    if (const auto resumed = keeper::resumed_state(machine.notes.requested_state,
                                                   machine.info.state == MachineState::Running)) {
        placed.instance.state = *resumed;
        if (*resumed != InstanceState::pending) {
            placed.instance.state_reason = StateReason::user_shutdown();
        }
    }

    const auto vpc_block = models::ec2::cidr::Cidr::parse(record.vpc.cidr);
    if (!vpc_block) return ClientError("bad VPC CIDR " + record.vpc.cidr);
    Vpc& vpc = placed.vpc;
    vpc.id = record.vpc.id;
    vpc.cidr = *vpc_block;
    vpc.cidr_association_id = ids_->resource_id("vpc-cidr-assoc");
    vpc.instance_tenancy = record.vpc.tenancy;
    vpc.enable_dns_support = true;
    vpc.is_default = record.vpc.is_default;
    vpc.tags = record.vpc.tags;

    Subnet& subnet = placed.subnet;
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
    placed.association = {ids_->resource_id("aclassoc"), subnet.id};
    return placed;
}

Adoption Recovery::place(Editor& editor, Placed placed) const {
    Instance& instance = placed.instance;
    Vpc& vpc = placed.vpc;
    Subnet& subnet = placed.subnet;
    if (editor.find<Instance>(instance.id) != nullptr) return false;
    const bool new_vpc = editor.find<Vpc>(vpc.id) == nullptr;
    std::string group_id;
    if (new_vpc) {
        for (const auto& group : placed.record.instance.groups) {
            if (group.name == "default") {
                group_id = group.id;
                break;
            }
        }
        if (group_id.empty()) group_id = ids_->resource_id("sg");
        // Refused before anything is written, so that the machines adopted beside it stay.
        if (editor.find<SecurityGroup>(group_id) != nullptr) {
            return ClientError("security group " + group_id + " is taken");
        }
    }
    if (new_vpc) {
        SecurityGroup group = security_groups::default_group_with_id(*ids_, group_id, vpc.id);
        NetworkAcl acl = acls::default_acl(ids_->resource_id("acl"), vpc.id);
        RouteTable table = route_tables::main_table(*ids_, vpc);
        // One default VPC per region: a recorded default that finds another (the one made at
        // this start) comes back as an ordinary VPC.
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
        subnets::associate_default_acl(editor, subnet.vpc_id, std::move(placed.association));
        std::string subnet_id = subnet.id;
        editor.insert_new<Subnet>(std::move(subnet_id), std::move(subnet));
    }
    std::string instance_id = instance.id;
    editor.insert_new<Instance>(std::move(instance_id), std::move(instance));
    return true;
}

}  // namespace quoravin::services::ec2::recovery
