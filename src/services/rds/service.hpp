// Rds: the RDS service object, built once at start and shared by the request layer. It creates
// instances (validation, the record, its admission under the state lock, then the container
// work in the background), finds and describes them, stops, starts, reboots, modifies and
// deletes them (lifecycle.cpp), keeps subnet groups, final snapshots and tags (catalog.cpp), and
// owns the store and the container runtime. Replies never wait for container work, except
// DescribeDBInstances, which probes the instances in transition first. It answers other services
// which host ports its instances hold (invocation::DatabasePorts). Safe to share between threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/config/config.hpp"
#include "models/error.hpp"
#include "models/rds/records.hpp"
#include "models/rds/requests.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/database_ports.hpp"
#include "services/rds/catalog.hpp"
#include "services/rds/errors.hpp"
#include "services/rds/runtime.hpp"
#include "services/rds/state.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::rds::service {

using catalog::TagTarget;
using models::rds::DbFilter;
using models::rds::DbInstance;
using models::rds::DbModification;
using models::rds::DbSnapshot;
using models::rds::NewDbInstance;
using models::rds::NewSubnetGroup;
using models::rds::SnapshotFilter;
using models::rds::SubnetGroup;
using models::region::Region;
using models::tag::Tag;

// The runtime collaborators of the service: the container runtime's parts and the runner of
// its background work.
struct RdsRuntime {
    runtime::RuntimeParts parts;
    background::BackgroundHandle background;
};

class Rds final : public invocation::DatabasePorts {
  public:
    Rds(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
        models::config::RdsConfig config, RdsRuntime runtime);
    Rds(const Rds&) = delete;
    Rds& operator=(const Rds&) = delete;

    // Publishes "Database State Change" notices through the hub; without it none are.
    Rds& with_observability(std::shared_ptr<const observability::Observability> hub);
    // Ports the server itself listens on, which no instance may be given.
    Rds& with_reserved_ports(std::set<std::uint16_t> ports);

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

    // The lifecycle (lifecycle.cpp). Each names the instance by identifier or instance ARN,
    // moves it on under the state lock, hands its container work to the background and returns
    // the changed record at once. Stop: available → stopping; start: stopped → starting;
    // reboot: available → rebooting; otherwise "InvalidDBInstanceState".
    DbInstance stop_instance(const Region& region, std::string_view identifier);
    DbInstance start_instance(const Region& region, std::string_view identifier);
    DbInstance reboot_instance(const Region& region, std::string_view identifier);
    // Deletes the instance in any status but deleting; with a final snapshot identifier the
    // snapshot is recorded now and the data volume outlives the instance.
    DbInstance delete_instance(const Region& region, std::string_view identifier,
                               std::optional<std::string> final_snapshot);
    // Applies the class, the storage and the security groups at once to an available instance;
    // a new master password is set inside the database in the background.
    DbInstance modify_instance(const Region& region, DbModification modification);

    // The catalog (catalog.cpp).
    SubnetGroup create_subnet_group(const Region& region, NewSubnetGroup request);
    std::vector<DbSnapshot> snapshots(const Region& region, const SnapshotFilter& filter) const;
    // Removes the snapshot record and then, in the background, its data volume.
    DbSnapshot delete_snapshot(const Region& region, std::string_view identifier);
    // The resource a tag ARN of this account and region names; otherwise
    // "InvalidParameterValue" "Invalid resource name: {arn}".
    static TagTarget target(std::string_view account, const Region& region, std::string_view arn);
    std::vector<Tag> tags(const Region& region, std::string_view arn) const;
    // Replaces the tags of the keys given and appends the new ones, in request order.
    void add_tags(const Region& region, std::string_view arn, std::vector<Tag> tags);
    void remove_tags(const Region& region, std::string_view arn,
                     const std::vector<std::string>& keys);

    // Whether an instance of any region holds the host port, from its admission (an explicit
    // `Port`) or the pick of a free port until its record goes.
    bool held(std::uint16_t port) const override;

    const std::string& account() const { return account_; }
    const state::RdsState& state() const { return state_; }
    const runtime::DbRuntime& runtime() const { return runtime_; }

    // The start of serving: creations wait while what a killed run left is removed in the
    // background.
    void start();
    // The end of serving: every container and volume of ours is removed within `deadline`.
    void stop(std::chrono::milliseconds deadline) const;

  private:
    using RuntimeStep = void (runtime::DbRuntime::*)(const Region&, const DbInstance&) const;
    // Moves the instance `identifier` names, which must be in `required` status, by `change`,
    // then runs `step` of the runtime on the stored record in the background.
    DbInstance shift_then(const Region& region, std::string_view identifier,
                          models::rds::DbStatus required,
                          const std::function<void(DbInstance&)>& change, RuntimeStep step);

    std::string account_;
    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    models::config::RdsConfig config_;
    std::set<std::uint16_t> reserved_ports_;
    state::RdsState state_;
    runtime::DbRuntime runtime_;
    background::BackgroundHandle background_;
};

// The identifier an instance reference names: the text after the last ":db:" (all of it when
// there is none), lower-cased.
std::string normalised(std::string_view reference);
// Whether the filter selects the instance.
bool matches(const DbInstance& instance, const DbFilter& filter);
// Stores the new instance in `state`, the state of `region`, unless it has one of its identifier
// ("DBInstanceAlreadyExists"), lacks its subnet group or its `Port` is held by an instance of any
// region ("InvalidParameterValue"); the instance stored holds its `Port` from then on. Runs under
// the region's state lock.
DbInstance admit(state::RegionState& state, const Region& region, const state::PortHolds& ports,
                 DbInstance instance);

}  // namespace quoravin::services::rds::service
