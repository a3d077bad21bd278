// Instances: the EC2 instance operations. RunInstances places pending instances with their
// addresses in one ledger change and hands each a boot job; StartInstances, StopInstances,
// RebootInstances and TerminateInstances apply the state rules in one change and hand the host
// work to machine jobs. No operation waits for a machine. Built once by the EC2 service; safe to
// share between threads (its builder aside).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/machines.hpp"
#include "models/ec2/catalog.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/record.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/invocation/instance_profiles.hpp"
#include "services/ec2/keeper.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/machine_work.hpp"
#include "services/ec2/names.hpp"
#include "services/ec2/preflight.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::instances {

using models::ec2::instance::StateChange;

using GroupRef = std::pair<std::string, std::string>;  // group ID, group name

// What the placement checks found.
struct Target {
    Subnet subnet;
    Vpc vpc;
    std::vector<GroupRef> groups;
    std::optional<std::string> public_key;
    std::uint64_t count = 0;
};

// What a launch stored: the new instances in launch-index order.
struct Placement {
    std::vector<Instance> instances;
    Vpc vpc;
    Subnet subnet;
    std::optional<std::string> public_key;
};

// Throws "InvalidParameterValue" for a MinCount below 1 or a MaxCount below MinCount.
void check_counts(std::int64_t min_count, std::int64_t max_count);
// The trimmed canonical base64 of UTF-8 text, decoded; none stays none. Throws
// "InvalidParameterValue" "Invalid BASE64 encoding of user data.".
std::optional<std::string> decode_user_data(const std::optional<std::string>& user_data);
// The placement checks on one region's state (its indexes current), in order: subnet, VPC,
// groups by ID, by name or the VPC's "default", key pair, room in the subnet.
Target target(const ledger::Ec2State& state, const LaunchRequest& request);

// Throws "InvalidParameterValue" "Invalid availability zone: [{zone}]" for a zone the region
// does not have.
void check_launch_zone(const Region& region, const std::string& zone);
// The dotted form of an address held as one number.
std::string dotted(std::uint32_t address);

// The state rules: the state the instance moves to, or "IncorrectInstanceState".
InstanceState start_rule(InstanceState current, const std::string& instance_id);
InstanceState stop_rule(InstanceState current, const std::string& instance_id);
InstanceState reboot_rule(InstanceState current, const std::string& instance_id);
InstanceState terminate_rule(InstanceState current, const std::string& instance_id);
using StateRule = InstanceState (*)(InstanceState, const std::string&);

// One entry per ID in request order; the first unknown ID or refused state throws.
std::vector<StateChange> planned_changes(const ledger::Records<Instance>& instances,
                                         const std::vector<std::string>& instance_ids,
                                         StateRule rule);
// The instance in the change's state: user-shutdown reason into stopping or shutting-down,
// no reason into any other new state, the reason kept when nothing moves.
Instance moved_to(Instance instance, const StateChange& change);

class Instances {
  public:
    Instances(std::shared_ptr<ledger::Ledger> ledger, models::ec2::catalog::ImageCatalog images,
              std::string account, clients::machines::MachineOwner owner,
              std::shared_ptr<const preflight::LxdPreflight> preflight,
              machine_work::MachineWork work, ids::IdSourceHandle ids, clock::ClockHandle clock,
              background::BackgroundHandle jobs);

    // The resolver of launch-time instance profiles, replacing any earlier one.
    Instances& with_instance_profiles(invocation::InstanceProfilesHandle profiles);
    // Where a state change is kept before it is answered (its requested state on the machine);
    // none: in memory only.
    Instances& with_keeper(std::shared_ptr<const keeper::Keeper> keeper);

    // RunInstances: checks, preflight, one ledger change, then one Accepted event and boot job
    // per instance. Throws the first failing check's AwsError; nothing is stored then.
    Reservation launch_with_profile(const Region& region, const LaunchRequest& request,
                                    const std::optional<std::string>& profile_name,
                                    const std::optional<std::string>& profile_arn) const;
    std::vector<StateChange> start(const Region& region,
                                   const std::vector<std::string>& instance_ids) const;
    std::vector<StateChange> stop(const Region& region,
                                  const std::vector<std::string>& instance_ids) const;
    void reboot(const Region& region, const std::vector<std::string>& instance_ids) const;
    std::vector<StateChange> terminate(const Region& region,
                                       const std::vector<std::string>& instance_ids) const;

    // The launch's change: the checks again on the live state, then `count` pending instances,
    // each at its subnet's lowest address that is neither reserved nor held.
    Placement place(ledger::Editor& editor, const LaunchRequest& request, const MachineImage& image,
                    const std::string& reservation_id,
                    const std::optional<IamInstanceProfile>& profile) const;
    Instance instance(const LaunchRequest& request, const MachineImage& image,
                      const std::string& reservation_id, const Target& target,
                      const std::optional<IamInstanceProfile>& profile, std::uint32_t launch_index,
                      std::string address) const;
    clients::machines::MachineSpec machine_spec(models::ec2::record::InstanceRecord record,
                                                const MachineImage& image, std::uint32_t vcpus,
                                                std::uint32_t memory_mib,
                                                std::optional<std::string> user_data,
                                                std::optional<std::string> address) const;

    const models::ec2::catalog::InstanceTypes& instance_types() const { return types_; }

  private:
    std::vector<StateChange> change(const Region& region, const std::vector<std::string>& ids,
                                    StateRule rule) const;
    // The state change of `change` kept on each moved instance's machine; when one cannot be,
    // the instances still as the change left them are put back and its error is thrown.
    void keep_moves(const Region& region, const std::vector<StateChange>& changes,
                    const std::vector<Instance>& before) const;
    template <class Job>
    void submit(const Region& region, const std::string& instance_id, Job job) const;

    std::shared_ptr<ledger::Ledger> ledger_;
    models::ec2::catalog::ImageCatalog images_;
    models::ec2::catalog::InstanceTypes types_;
    std::string account_;
    clients::machines::MachineOwner owner_;
    std::shared_ptr<const preflight::LxdPreflight> preflight_;
    machine_work::MachineWork work_;
    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    background::BackgroundHandle jobs_;
    invocation::InstanceProfilesHandle profiles_;
    std::shared_ptr<const keeper::Keeper> keeper_;
};

}  // namespace quoravin::services::ec2::instances
