// Rds: the RDS service object, built once at start and shared by the request layer. It creates
// instances (validation, the record, its admission under the state lock, then the container
// work in the background), finds and describes them, and owns the store and the container
// runtime. Replies never wait for container work, except DescribeDBInstances, which probes the
// instances in transition first. Safe to share between threads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/config/config.hpp"
#include "models/error.hpp"
#include "models/rds/records.hpp"
#include "models/rds/requests.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/rds/runtime.hpp"
#include "services/rds/state.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::rds::service {

using models::rds::DbFilter;
using models::rds::DbInstance;
using models::rds::NewDbInstance;
using models::region::Region;

// The runtime collaborators of the service: the container runtime's parts and the runner of
// its background work.
struct RdsRuntime {
    runtime::RuntimeParts parts;
    background::BackgroundHandle background;
};

class Rds {
  public:
    Rds(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
        models::config::RdsConfig config, RdsRuntime runtime);
    Rds(const Rds&) = delete;
    Rds& operator=(const Rds&) = delete;

    // Publishes "Database State Change" notices through the hub; without it none are.
    Rds& with_observability(std::shared_ptr<const observability::Observability> hub);

    // Validates the request, stores the instance as "creating" and starts its container in the
    // background (with the caller's request context); returns the stored record.
    DbInstance create_instance(const Region& region, NewDbInstance request);
    // The instance named by identifier or instance ARN (the text after the last ":db:", lower
    // case), or "DBInstanceNotFound" (404).
    DbInstance instance(const Region& region, std::string_view reference) const;
    // Probes the instances in transition one after the other, then lists those the filter
    // selects in identifier order. A filter identifier that names no instance is
    // "DBInstanceNotFound".
    std::vector<DbInstance> describe_instances(const Region& region, const DbFilter& filter) const;

    const std::string& account() const { return account_; }
    const state::RdsState& state() const { return state_; }
    const runtime::DbRuntime& runtime() const { return runtime_; }

    // The start of serving: creations wait while what a killed run left is removed in the
    // background.
    void start();
    // The end of serving: every container and volume of ours is removed within `deadline`.
    void stop(std::chrono::milliseconds deadline) const;

  private:
    std::string account_;
    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    models::config::RdsConfig config_;
    state::RdsState state_;
    runtime::DbRuntime runtime_;
    background::BackgroundHandle background_;
};

// The identifier an instance reference names: the text after the last ":db:" (all of it when
// there is none), lower-cased.
std::string normalised(std::string_view reference);
// Whether the filter selects the instance.
bool matches(const DbInstance& instance, const DbFilter& filter);
// Stores the new instance unless the region has one of its identifier
// ("DBInstanceAlreadyExists") or lacks its subnet group; runs under the state lock.
DbInstance admit(state::RegionState& region, DbInstance instance);
// "DBInstanceNotFound" (404) "DBInstance {identifier} not found."
AwsError instance_not_found(std::string_view identifier);
// "DBSubnetGroupNotFoundFault" (404) "DB Subnet group '{name}' not found."
AwsError subnet_group_not_found(std::string_view name);

}  // namespace quoravin::services::rds::service
