/*
 * Carries out launches and state changes of instances as short ledger changes followed by queued
 * machine jobs. A launch runs its checks on a read, probes the host, repeats the placement checks
 * inside the ledger update that stores pending instances, and then submits one boot job for each.
 * Stop, start, reboot and terminate share one path: a state rule plans an entry per ID, the moves
 * are stored in one update, the keeper (when set) notes them, and only then are jobs submitted.
 * Where keeping fails, the stored change is undone and the error thrown again, so no job is queued
 * for it.
 */
#include "services/ec2/instances.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "models/base64.hpp"
#include "models/ec2/text.hpp"
#include "models/ec2/white_space.hpp"
#include "models/error.hpp"
#include "models/json/writer.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/locations.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::instances {

using clients::machines::MachineSpec;
using ledger::Ec2State;
using ledger::Editor;
using ledger::Kind;

namespace {

AwsError invalid_value(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

// Shared by target, which compares counts, and place, which finds the address range used up, so a
// caller gets the same error from both.
AwsError no_room(const std::string& subnet_id) {
    return AwsError("InsufficientFreeAddressesInSubnet",
                    "There are not enough free addresses in subnet '" + subnet_id +
                        "' to satisfy the requested number of instances.",
                    400);
}

// The first group of the VPC, in group ID order, with this name.
const ledger::SecurityGroup* group_named(const Ec2State& state, const std::string& vpc_id,
                                         const std::string& name) {
    // The index holds one map per record kind, so the kind's number picks the security groups and
    // the VPC ID then picks their IDs. Only this VPC's groups are looked at.
    const auto& by_vpc = state.indexes.by_vpc[static_cast<std::size_t>(Kind::security_group)];
    const auto it = by_vpc.find(vpc_id);
    if (it == by_vpc.end()) return nullptr;
    for (const auto& group_id : it->second) {
        const auto* group = state.security_groups.find(group_id);
        // The pointer returned points at the record the state holds, so it may be used only while
        // that state is. Null means that no group of the VPC has the name.
        if (group != nullptr && (*group)->name == name) return group->get();
    }
    return nullptr;
}

// The subnet a launch that names none goes to: the default VPC's default subnet of `zone`, or of
// the first zone (in zone order) when none is named; none when the region has no default VPC or
// it has lost that default subnet. VPCs are few; the subnets looked at are those of the default
// VPC only.
const ledger::Subnet* default_subnet(const Ec2State& state,
                                     const std::optional<std::string>& zone) {
    const ledger::Vpc* found = nullptr;
    for (const auto& [id, vpc] : state.vpcs) {
        if (vpc->is_default) {
            found = vpc.get();
            break;
        }
    }
    if (found == nullptr) return nullptr;
    const auto& by_vpc = state.indexes.by_vpc[static_cast<std::size_t>(Kind::subnet)];
    const auto subnets = by_vpc.find(found->id);
    if (subnets == by_vpc.end()) return nullptr;
    const ledger::Subnet* chosen = nullptr;
    for (const auto& subnet_id : subnets->second) {
        const auto* subnet = state.subnets.find(subnet_id);
        if (subnet == nullptr || !(*subnet)->default_for_az) continue;
        if (zone && (*subnet)->availability_zone != *zone) continue;
        // Strictly less, so the lowest zone name wins whatever order the subnet IDs come in: with
        // us-east-1b seen first and us-east-1a second, the second replaces the first. A tie keeps
        // the subnet seen earlier.
        if (chosen == nullptr || (*subnet)->availability_zone < chosen->availability_zone) {
            chosen = subnet->get();
        }
    }
    return chosen;
}

// The number of addresses in the block: a /28 gives 1 << 4 = 16 and a /24 gives 256. It is 64 bits
// wide because a /0 gives 1 << 32, and the prefix is capped at 32 so that the subtraction cannot
// wrap into an oversized shift.
std::uint64_t block_size(const models::ec2::cidr::Cidr& cidr) {
    return std::uint64_t{1} << (32 - std::min<unsigned>(cidr.prefix, 32));
}

// Each distinct ID once, in the order first named.
std::vector<std::string> distinct(const std::vector<StateChange>& changes, bool (*qualifies)(const StateChange&)) {
    std::vector<std::string> ids;
    std::set<std::string, std::less<>> seen;
    for (const auto& change : changes) {
        // The predicate is asked first, so an entry that does not qualify leaves its ID unseen and
        // a later qualifying entry for the same ID still counts.
        if (qualifies(change) && seen.insert(change.instance_id).second) ids.push_back(change.instance_id);
    }
    return ids;
}

bool moves(const StateChange& c) { return c.previous != c.current; }
bool every(const StateChange&) { return true; }
// Picks the instances that need a teardown job. One terminated while still pending is left out
// because the boot job queued at its launch does the teardown; a second job would work on the same
// machine.
bool tears_down(const StateChange& c) { return moves(c) && c.previous != InstanceState::pending; }

}  // namespace

// The minimum is checked first, so -3 and -1 are reported as a bad minCount. Once both checks
// pass, 1 <= min <= max holds, which target relies on when it converts the two counts to unsigned.
void check_counts(std::int64_t min_count, std::int64_t max_count) {
    if (min_count <= 0) {
        throw invalid_value("Value (" + std::to_string(min_count) +
                            ") for parameter minCount is invalid. Expected a positive integer.");
    }
    if (max_count < min_count) {
        throw invalid_value("Value (" + std::to_string(max_count) +
                            ") for parameter maxCount is invalid. Should be greater than or equal "
                            "to minCount (" +
                            std::to_string(min_count) + ").");
    }
}

std::optional<std::string> decode_user_data(const std::optional<std::string>& user_data) {
    // No user data is not an error and stays distinct from user data that decodes to nothing.
    if (!user_data) return std::nullopt;
    auto decoded = models::base64::decode(models::ec2::white_space::trim(*user_data));
    // Two separate refusals share one message: text that is not valid base64, and valid base64
    // whose bytes are not UTF-8.
    if (!decoded || !models::json::is_utf8(*decoded)) {
        throw invalid_value("Invalid BASE64 encoding of user data.");
    }
    return decoded;
}

// Checks only that the region has the zone. Whether a default subnet exists there is found out
// later, in target, with a different error.
void check_launch_zone(const Region& region, const std::string& zone) {
    const auto zones = locations::zones_of(region);
    if (std::none_of(zones.begin(), zones.end(),
                     [&](const auto& each) { return each.zone_name == zone; })) {
        throw invalid_value("Invalid availability zone: [" + zone + "]");
    }
}

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Changes nothing, so it can run on a plain read as well as inside an update; launch_with_profile
// does both. It expects counts that check_counts has passed, since it does not test their sign.
Target target(const Ec2State& state, const LaunchRequest& request) {
    const ledger::Subnet* subnet = nullptr;
    if (request.subnet_id) {
        const auto* named = state.subnets.find(*request.subnet_id);
        if (named == nullptr) throw errors::subnet_not_found(*request.subnet_id);
        subnet = named->get();
    } else {
        // Asked without a zone first, so that a region with no usable default VPC is told apart
        // from a zone that merely lacks a default subnet: the first gives VPCIdNotSpecified, the
        // second MissingInput.
        subnet = default_subnet(state, std::nullopt);
        if (subnet == nullptr) {
            throw AwsError("VPCIdNotSpecified",
                           "No default VPC for this user: name a subnet with SubnetId", 400);
        }
        if (request.availability_zone) {
            subnet = default_subnet(state, request.availability_zone);
            if (subnet == nullptr) {
                throw AwsError("MissingInput",
                               "No default subnet for availability zone: '" +
                                   *request.availability_zone + "'.",
                               400);
            }
        }
    }
    const std::string& vpc_id = subnet->vpc_id;
    const auto* vpc = state.vpcs.find(vpc_id);
    if (vpc == nullptr) throw errors::vpc_not_found(vpc_id);
    // The subnet and VPC are copied, so the result outlives the state it was read from. The
    // groups, key and count are filled in below.
    Target target{*subnet, **vpc, {}, std::nullopt, 0};
    for (const auto& group_id : request.security_group_ids) {
        const auto* group = state.security_groups.find(group_id);
        if (group == nullptr) throw errors::group_not_found(group_id);
        // A group found by ID can sit in any VPC of the region, so its VPC is compared here.
        // Groups looked up by name need no such test, because group_named searches only the
        // subnet's VPC.
        if ((*group)->vpc_id != vpc_id) {
            throw AwsError("InvalidParameter",
                           "Security group " + group_id + " and subnet belong to different networks.",
                           400);
        }
        target.groups.emplace_back((*group)->id, (*group)->name);
    }
    // Names are added after the IDs and nothing is merged: a group given both by ID and by name is
    // listed twice.
    for (const auto& name : request.security_group_names) {
        const auto* group = group_named(state, vpc_id, name);
        if (group == nullptr) {
            throw AwsError("InvalidGroup.NotFound",
                           "The security group '" + name + "' does not exist in VPC '" + vpc_id + "'",
                           404);
        }
        target.groups.emplace_back(group->id, group->name);
    }
    // The VPC's "default" group stands in only when the request names no group in either way. If
    // the VPC has no group of that name, the list stays empty and the launch goes on.
    if (request.security_group_ids.empty() && request.security_group_names.empty()) {
        if (const auto* group = group_named(state, vpc_id, "default")) {
            target.groups.emplace_back(group->id, group->name);
        }
    }
    // Without a key name the public key stays unset, and that absence travels through Placement to
    // the boot job.
    if (request.key_name) {
        const auto* key = state.key_pairs.find(*request.key_name);
        if (key == nullptr) throw errors::key_pair_not_found(*request.key_name);
        target.public_key = (*key)->public_key;
    }
    const auto live = state.indexes.live_instances_per_subnet.find(*request.subnet_id);
    const std::uint64_t used = live == state.indexes.live_instances_per_subnet.end() ? 0 : live->second;
    const std::uint64_t size = block_size(target.subnet.cidr);
    // Five addresses of each block are held back: the first four and the last. A /28 with 3 live
    // instances leaves 16 - 5 - 3 = 8. The comparison comes first because the unsigned subtraction
    // would wrap to a huge number in a full or tiny subnet.
    const std::uint64_t free = size > 5 + used ? size - 5 - used : 0;
    if (free < static_cast<std::uint64_t>(request.min_count)) throw no_room(*request.subnet_id);
    // As many as fit, up to the maximum: with 11 free, a request for 1 to 20 gets 11.
    target.count = std::min(free, static_cast<std::uint64_t>(request.max_count));
    return target;
}

// Starting what already runs or is on its way up succeeds without a move. Stopping, shutting-down
// and terminated fall to the default branch and are refused.
InstanceState start_rule(InstanceState current, const std::string& instance_id) {
    switch (current) {
        case InstanceState::pending:
        case InstanceState::running:
            return current;
        case InstanceState::stopped:
            return InstanceState::pending;
        default:
            throw errors::incorrect_state(instance_id, "started");
    }
}

// Pending is refused along with shutting-down and terminated, so an instance cannot be stopped
// before its boot has made it running.
InstanceState stop_rule(InstanceState current, const std::string& instance_id) {
    switch (current) {
        case InstanceState::running:
            return InstanceState::stopping;
        case InstanceState::stopping:
        case InstanceState::stopped:
            return current;
        default:
            throw errors::incorrect_state(instance_id, "stopped");
    }
}

// Returns the state it was given, so a reboot never shows up as a move; reboot therefore has to
// choose its jobs by another test than stop and start do.
InstanceState reboot_rule(InstanceState current, const std::string& instance_id) {
    if (current == InstanceState::running) return current;
    throw errors::incorrect_state(instance_id, "rebooted");
}

// Accepts every state, so the ID that the other rules put in their errors goes unused; the
// parameter is there to fit StateRule.
InstanceState terminate_rule(InstanceState current, const std::string&) {
    if (current == InstanceState::shutting_down || current == InstanceState::terminated) return current;
    return InstanceState::shutting_down;
}

std::vector<StateChange> planned_changes(const ledger::Records<Instance>& instances,
                                         const std::vector<std::string>& instance_ids,
                                         StateRule rule) {
    std::vector<StateChange> changes;
    changes.reserve(instance_ids.size());
    for (const auto& id : instance_ids) {
        const auto* found = instances.find(id);
        if (found == nullptr) throw errors::instance_not_found(id);
        const InstanceState previous = (*found)->state;
        // The rule sees the state in the records, not the outcome of earlier entries, so an ID
        // named twice yields two equal entries. Nothing is edited here, which lets change refuse
        // the whole request before its first edit.
        changes.push_back({id, previous, rule(previous, id)});
    }
    return changes;
}

// Works on its own copy and goes by the change's two states rather than by the state the instance
// came with.
Instance moved_to(Instance instance, const StateChange& change) {
    instance.state = change.current;
    if (change.previous == change.current) return instance;
    if (change.current == InstanceState::shutting_down || change.current == InstanceState::stopping) {
        instance.state_reason = StateReason::user_shutdown();
    } else {
        instance.state_reason.reset();
    }
    return instance;
}

Instances::Instances(std::shared_ptr<ledger::Ledger> ledger,
                     models::ec2::catalog::ImageCatalog images, std::string account,
                     clients::machines::MachineOwner owner,
                     std::shared_ptr<const preflight::LxdPreflight> preflight,
                     machine_work::MachineWork work, ids::IdSourceHandle ids,
                     clock::ClockHandle clock, background::BackgroundHandle jobs)
    : ledger_(std::move(ledger)),
      images_(std::move(images)),
      account_(std::move(account)),
      owner_(std::move(owner)),
      preflight_(std::move(preflight)),
      work_(std::move(work)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      jobs_(std::move(jobs)) {}

// Plain assignment without a lock, so call it while setting up, before other threads use the
// object. Until then a launch that names a profile is refused.
Instances& Instances::with_instance_profiles(invocation::InstanceProfilesHandle profiles) {
    profiles_ = std::move(profiles);
    return *this;
}

// Without a keeper, launches and state changes are answered once the ledger has them. The machine
// work passed to the constructor is not given this keeper; it has to be set there separately.
Instances& Instances::with_keeper(std::shared_ptr<const keeper::Keeper> keeper) {
    keeper_ = std::move(keeper);
    return *this;
}

// Builds the record without storing it. Subnet, VPC and zone come from the checked target rather
// than from the request, whose own fields may be unset, and each call draws a new instance ID.
Instance Instances::instance(const LaunchRequest& request, const MachineImage& image,
                             const std::string& reservation_id, const Target& target,
                             const std::optional<IamInstanceProfile>& profile,
                             std::uint32_t launch_index, std::string address) const {
    Instance made;
    made.id = ids_->resource_id("i");
    made.reservation_id = reservation_id;
    made.image_id = image.image_id;
    made.instance_type = request.instance_type;
    made.architecture = image.architecture;
    made.subnet_id = target.subnet.id;
    made.vpc_id = target.subnet.vpc_id;
    made.availability_zone = target.subnet.availability_zone;
    made.groups = target.groups;
    made.tags = request.tags;
    made.private_ip_address = std::move(address);
    made.key_name = request.key_name;
    made.iam_instance_profile = profile;
    made.launch_time = clock_->now();
    made.launch_index = launch_index;
    made.state = InstanceState::pending;
    return made;
}

Placement Instances::place(Editor& editor, const LaunchRequest& request, const MachineImage& image,
                           const std::string& reservation_id,
                           const std::optional<IamInstanceProfile>& profile) const {
    const ledger::Indexes& indexes = editor.indexes();
    // The checks made before the preflight may be out of date by now, as another launch can have
    // taken addresses or a group can have gone. The values used from here on come from this second
    // run.
    Target checked = target(editor.state(), request);
    const std::uint32_t base = checked.subnet.cidr.address;
    const std::uint64_t last_usable = base + block_size(checked.subnet.cidr) - 2;
    const auto book = indexes.addresses_by_subnet.find(checked.subnet.id);
    // No book means that no address of the subnet is held, so the loop below simply counts
    // upwards.
    const ledger::AddressBook* taken =
        book == indexes.addresses_by_subnet.end() ? nullptr : &book->second;
    Placement placement{{}, checked.vpc, checked.subnet, checked.public_key};
    placement.instances.reserve(checked.count);
    // Chosen in ascending order, so each search starts past the one before.
    std::uint64_t from = std::uint64_t{base} + 4;
    for (std::uint64_t i = 0; i < checked.count; ++i) {
        const std::uint64_t address =
            taken == nullptr || from > last_usable ? from : taken->lowest_free(static_cast<std::uint32_t>(from));
        // The count came from the number of live instances and the address comes from the book of
        // held ones, so the end of the range is tested here as well.
        if (address > last_usable) throw no_room(checked.subnet.id);
        from = address + 1;
        Instance made = instance(request, image, reservation_id, checked, profile,
                                 static_cast<std::uint32_t>(i), dotted(static_cast<std::uint32_t>(address)));
        // Copied first, because the call below moves the instance away and the order in which its
        // arguments are evaluated is not fixed.
        const std::string key = made.id;
        placement.instances.push_back(editor.insert_new(key, std::move(made)));
    }
    return placement;
}

// The machine is named after the instance ID, and it carries the serialized record with it. The
// address is passed on as given, so the caller must already have added the prefix length.
MachineSpec Instances::machine_spec(InstanceRecord record, const MachineImage& image,
                                    std::uint32_t vcpus, std::uint32_t memory_mib,
                                    std::optional<std::string> user_data,
                                    std::optional<std::string> address) const {
    MachineSpec spec;
    spec.name = record.instance.id;
    spec.owner = owner_;
    spec.record = record.serialized();
    spec.image = image.name;
    spec.user_data = std::move(user_data);
    spec.cpus = vcpus;
    spec.memory_mib = memory_mib;
    spec.address = std::move(address);
    return spec;
}

Reservation Instances::launch_with_profile(const Region& region, const LaunchRequest& request,
                                           const std::optional<std::string>& profile_name,
                                           const std::optional<std::string>& profile_arn) const {
    std::optional<IamInstanceProfile> profile;
    if (profile_name || profile_arn) {
        // With no resolver installed, no name can be known, so the request gets the refusal for an
        // unknown profile instead of a launch that silently drops it.
        if (profiles_ == nullptr) throw invalid_value("Invalid IAM instance profile name or ARN");
        profile = profiles_->resolve(profile_name, profile_arn);
    }
    check_counts(request.min_count, request.max_count);
    if (request.availability_zone) check_launch_zone(region, *request.availability_zone);
    const MachineImage image = images_.resolve(request.image_id);
    const auto size = types_.size(request.instance_type);
    const auto user_data = decode_user_data(request.user_data);
    // A trial run whose result is thrown away; only its errors matter. It lets a bad subnet,
    // group, key or count be refused before the host is probed, and keeps the probe itself outside
    // the ledger update.
    ledger_->read(region, [&](const Ec2State& state) { (void)target(state, request); });
    preflight_->check();
    // One ID shared by all instances of the launch, drawn only after the checks and the preflight
    // have passed.
    const std::string reservation_id = ids_->resource_id("r");
    Placement placement = ledger_->update(region, [&](Editor& editor) {
        return place(editor, request, image, reservation_id, profile);
    });
    const std::string prefix = "/" + std::to_string(placement.subnet.cidr.prefix);
    const std::string accepted = image.image_id + " (" + image.name + "), " + request.instance_type +
                                 ": " + std::to_string(size.vcpus) + " vCPU, " +
                                 std::to_string(size.memory_mib) + " MiB";
    std::vector<MachineSpec> specs;
    for (const auto& made : placement.instances) {
        auto record = InstanceRecord::make(region.name(), made, placement.vpc, placement.subnet);
        std::optional<std::string> address;
        if (made.private_ip_address) address = *made.private_ip_address + prefix;
        specs.push_back(machine_spec(std::move(record), image, size.vcpus, size.memory_mib,
                                     user_data, std::move(address)));
        // Set before the specs are kept, so that the kept launch carries the key too and does not
        // depend on the copy handed to the queued job.
        specs.back().pending_key = placement.public_key;
    }
    // Comes before any event or job. Once a boot job was queued, erasing the instances would leave
    // it working for records that are gone.
    if (keeper_) {
        try {
            keeper_->keep_launches(specs);
        } catch (const AwsError&) {
            // Not kept, so not acknowledged: the instances go as if never placed.
            ledger_->update(region, [&](Editor& editor) {
                for (const auto& made : placement.instances) editor.erase<Instance>(made.id);
            });
            throw;
        }
    }
    for (auto& spec : specs) {
        // Copied out because the spec is moved into the job at the end of this pass.
        const std::string instance_id = spec.name;
        InstanceEvent event;
        event.detail = models::ec2::text::CappedText(accepted, models::ec2::text::event_detail_cap).take();
        event.time = clock_->now();
        event.status = InstanceEventStatus::succeeded;
        event.step = InstanceEventStep::accepted;
        ledger_->record_event(region, instance_id, std::move(event));
        // The job may run after this call has returned, so it owns copies of the region, key and
        // machine work and takes over the spec; it captures neither this object nor any reference.
        jobs_->submit_correlated([work = work_, region, spec = std::move(spec),
                                  key = placement.public_key]() {
            machine_work::MachineWork::boot(work, region, spec, key);
        });
    }
    // The instances go out as they were placed, still pending, whatever the boot jobs have done
    // since.
    return Reservation{reservation_id, account_, std::move(placement.instances)};
}

std::vector<StateChange> Instances::change(const Region& region, const std::vector<std::string>& ids,
                                           StateRule rule) const {
    // Held in a lambda so that the ledger update and the keeping of its moves run as one unit,
    // with or without a keeper.
    const auto apply = [&] {
        std::vector<Instance> before;
        auto changes = ledger_->update(region, [&](Editor& editor) {
            // Plans for every ID before the first edit: an unknown ID or refused state throws
            // here, while all instances are as they were.
            auto planned = planned_changes(editor.records<Instance>(), ids, rule);
            for (const auto& entry : planned) {
                if (entry.previous == entry.current) continue;
                Instance& stored = editor.edit<Instance>(entry.instance_id);
                if (stored.state == entry.current) continue;  // an ID named twice moves once
                // The old instance is copied before the move, because keep_moves needs it whole to
                // put it back.
                before.push_back(stored);
                stored = moved_to(std::move(stored), entry);
            }
            return planned;
        });
        // Runs after the update has ended, so the ledger is not held while machines are noted.
        // That gap is why the way back in keep_moves has to look at the current state again.
        keep_moves(region, changes, before);
        return changes;
    };
    if (!keeper_) return apply();
    // The hold spans the move, its note and any way back, not just the ledger edit.
    return keeper_->holding(ids, apply);
}

void Instances::keep_moves(const Region& region, const std::vector<StateChange>& changes,
                           const std::vector<Instance>& before) const {
    if (!keeper_) return;
    std::vector<const Instance*> kept;
    try {
        for (const auto& old : before) {
            // Each old instance is there because an entry moved it, so the search finds one and
            // the result can be used without a test. Entries for a repeated ID are equal, so the
            // first will do.
            const auto change = std::find_if(changes.begin(), changes.end(), [&](const StateChange& c) {
                return c.instance_id == old.id && c.previous != c.current;
            });
            keeper_->keep(old.id, {keeper::requested_state(change->current), std::nullopt});
            // Added only once its note succeeded. If the second of three fails, all three go back
            // in the ledger but only the first gets its earlier note again. The pointers stay
            // valid because the list they point into does not change.
            kept.push_back(&old);
        }
    } catch (const AwsError&) {
        // Not kept, so not acknowledged: what the change moved goes back, unless a job has moved
        // it on since, and the machines already noted get their earlier state again.
        ledger_->update(region, [&](Editor& editor) {
            for (const auto& old : before) {
                const Instance* now = editor.find<Instance>(old.id);
                const auto change = std::find_if(changes.begin(), changes.end(), [&](const StateChange& c) {
                    return c.instance_id == old.id;
                });
                if (now != nullptr && now->state == change->current) editor.edit<Instance>(old.id) = old;
            }
        });
        for (const auto* old : kept) {
            try {
                keeper_->keep(old->id, {keeper::requested_state(old->state), std::nullopt});
            } catch (const AwsError&) {
                // The next start then finishes what the machine holds; logged by nothing more.
            }
        }
        // Throws the first error again; those caught in the loop above have ended with their
        // handlers. The callers submit jobs only after change returns, so none is queued.
        throw;
    }
}

// The job is a callable taking the machine work, region and instance ID. All of these are copied
// into the closure, so it does not depend on this object or on the caller's arguments.
template <class Job>
void Instances::submit(const Region& region, const std::string& instance_id, Job job) const {
    jobs_->submit_correlated([work = work_, region, instance_id, job]() {
        job(work, region, instance_id);
    });
}

std::vector<StateChange> Instances::stop(const Region& region,
                                         const std::vector<std::string>& instance_ids) const {
    if (instance_ids.empty()) throw AwsError::missing_parameter("InstanceId");
    auto changes = change(region, instance_ids, stop_rule);
    // Only real moves get a job: an instance already stopping or stopped is answered with its
    // state but not powered off again, and a repeated ID gets one job.
    for (const auto& id : distinct(changes, moves)) submit(region, id, machine_work::MachineWork::power_off);
    return changes;
}

std::vector<StateChange> Instances::terminate(const Region& region,
                                              const std::vector<std::string>& instance_ids) const {
    if (instance_ids.empty()) throw AwsError::missing_parameter("InstanceId");
    auto changes = change(region, instance_ids, terminate_rule);
    for (const auto& id : distinct(changes, tears_down)) submit(region, id, machine_work::MachineWork::teardown);
    return changes;
}

void Instances::reboot(const Region& region, const std::vector<std::string>& instance_ids) const {
    if (instance_ids.empty()) throw AwsError::missing_parameter("InstanceId");
    auto changes = change(region, instance_ids, reboot_rule);
    // Selects by every rather than moves, since a reboot leaves running as running and moves would
    // select nothing. A repeated ID is still rebooted once.
    for (const auto& id : distinct(changes, every)) submit(region, id, machine_work::MachineWork::reboot);
}

std::vector<StateChange> Instances::start(const Region& region,
                                          const std::vector<std::string>& instance_ids) const {
    if (instance_ids.empty()) throw AwsError::missing_parameter("InstanceId");
    // A plan made on a read, to learn whether anything would start and to refuse bad IDs or states
    // before the host is probed. It is not applied: change plans anew on the live state, and that
    // plan is both answered and used for the jobs.
    const auto preview = ledger_->read(region, [&](const Ec2State& state) {
        return planned_changes(state.instances, instance_ids, start_rule);
    });
    if (std::any_of(preview.begin(), preview.end(), moves)) preflight_->check();
    auto changes = change(region, instance_ids, start_rule);
    for (const auto& id : distinct(changes, moves)) submit(region, id, machine_work::MachineWork::power_on);
    return changes;
}

}  // namespace quoravin::services::ec2::instances
