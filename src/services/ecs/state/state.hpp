// State: the ECS records of the account, one RegionState per region, in memory only.
//
// RegionState holds one region's ordered maps (byte order of their keys) with the indexes that
// let a request find a task without walking the region (TaskIndex, task_index.hpp). It is
// changed only through its member operations, which keep the maps and indexes in step and note
// which task and service ARNs an edit touched.
//
// EcsState is a handle (copies share everything) to the regions, kept on the shared in-memory
// region state (services/engine/region_state.hpp). Every change goes through `with`, which runs
// the edit in place under the exclusive lock and then announces each task or active service
// whose status the edit changed as a "Task State Change" event: first every new or changed ARN,
// then every vanished one ("deleted"), each group in ARN order. Only the ARNs the edit touched
// are compared, so an edit's cost does not grow with the region. Events leave after the state
// lock is released, one edit's events at a time. `read` looks under the shared lock, without
// events. A write edit first drops the region's tasks stopped more than an hour ago.
//
// An edit that throws AwsError is an ordinary failure: what it changed stays, its events are
// published, the error propagates. Any other exception poisons the store: every later edit and
// read fails "InternalFailure" (500) "ecs state poisoned". Edit functions never call the store
// (a nested call throws std::logic_error).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/ecs/state/task_index.hpp"
#include "services/engine/edit_result.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::ecs::state {

using models::ecs::Cluster;
using models::ecs::Service;
using models::ecs::Task;
using models::ecs::TaskDefinition;
using models::region::Region;

class RegionState {
  public:
    const std::map<std::string, Cluster>& clusters() const { return clusters_; }
    // Family → its revisions; revision n stands at position n - 1.
    const std::map<std::string, std::vector<TaskDefinition>>& task_definitions() const {
        return task_definitions_;
    }
    // Task ARN → task, stopped ones included.
    const std::map<std::string, Task>& tasks() const { return tasks_; }
    // Service ARN → service not deleted.
    const std::map<std::string, Service>& services() const { return services_; }
    // Service ARN → service removed by DeleteService ("DRAINING", later "INACTIVE").
    const std::map<std::string, Service>& deleted_services() const { return deleted_services_; }

    const Cluster* cluster(const std::string& name) const;
    const Task* task(const std::string& arn) const;
    const Service* service(const std::string& arn) const;
    const Service* deleted_service(const std::string& arn) const;
    // The family's revision, or null.
    const TaskDefinition* revision(const std::string& family, std::uint32_t revision) const;
    // The lookups of the tasks by id, marker, status, cluster and stop time.
    const TaskIndex& indexes() const { return index_; }

    // Inserts or replaces the cluster (keyed by its name).
    void put_cluster(Cluster cluster);
    // Removes the cluster, the tasks in it and its deleted services. Its active services stay.
    void erase_cluster(const std::string& name);

    // Appends the revision to its family (the definition's `family`); returns the stored one.
    const TaskDefinition& add_revision(TaskDefinition revision);
    // Marks the revision "INACTIVE" at `when`; false when there is no such revision.
    bool deregister(const std::string& family, std::uint32_t revision, models::ecs::Instant when);

    // Inserts or replaces the task (keyed by its ARN).
    void put_task(Task task);
    // Applies `change` to the stored task; false (nothing run) when there is none. The change
    // must keep the task's ARN.
    bool update_task(const std::string& arn, const std::function<void(Task&)>& change);
    void erase_task(const std::string& arn);

    // Inserts or replaces the active service (keyed by its ARN).
    void put_service(Service service);
    bool update_service(const std::string& arn, const std::function<void(Service&)>& change);
    // Removes the service from the active ones (not from the deleted ones).
    void erase_service(const std::string& arn);
    void put_deleted_service(Service service);
    bool update_deleted_service(const std::string& arn,
                                const std::function<void(Service&)>& change);

    // Removes every task whose stop time lies before `cutoff`; returns how many.
    std::size_t drop_stopped_before(models::ecs::Instant cutoff);

  private:
    friend class EcsState;

    // Notes the ARN's status before the edit, the first time the edit touches it.
    void touch(const std::string& arn);
    std::optional<std::string> status_of(const std::string& arn) const;

    std::map<std::string, Cluster> clusters_;
    std::map<std::string, std::vector<TaskDefinition>> task_definitions_;
    std::map<std::string, Task> tasks_;
    std::map<std::string, Service> services_;
    std::map<std::string, Service> deleted_services_;

    TaskIndex index_;

    // ARN → status before the running edit (none: absent), while an edit records.
    std::map<std::string, std::optional<std::string>> touched_;
    bool recording_ = false;
};

// Where events go: (region, resources (one ARN), detail {"status": …}).
using EventSink = std::function<void(const Region&, std::vector<std::string>, nlohmann::json)>;

class EcsState {
  public:
    static constexpr const char* event_source = "quoravin.ecs";
    static constexpr const char* event_detail_type = "Task State Change";
    // How long a stopped task stays listed.
    static constexpr std::chrono::seconds stopped_retention{3600};

    // Without a clock, stopped tasks are never dropped.
    explicit EcsState(clock::ClockHandle clock = nullptr);

    // Publishes every later edit's events through the hub's `resource`.
    void observe(std::shared_ptr<const observability::Observability> hub);
    // Publishes every later edit's events to the sink.
    void observe(EventSink sink);

    // The ECS state edit: runs `edit` on the region's state (created empty when new) in place,
    // then publishes its events. Returns what the edit returns (a value, not a reference).
    template <class F>
    auto with(const Region& region, F&& edit) -> std::invoke_result_t<F&, RegionState&> {
        return engine::edit_result<RegionState>(
            [&](const auto& each) { run(region, each); }, edit);
    }

    // A lookup under the lock: no events, no drop of stopped tasks.
    template <class F>
    auto read(const Region& region, F&& look) const
        -> std::invoke_result_t<F&, const RegionState&> {
        return engine::edit_result<const RegionState>(
            [&](const auto& each) { run_read(region, each); }, look);
    }

    // A copy of the task, or none.
    std::optional<Task> task(const Region& region, const std::string& arn) const;
    // Replaces the stored task by `change`'s result and returns a copy of it; none, and no
    // change, when there is no such task. The result must keep the ARN.
    std::optional<Task> edit_task(const Region& region, const std::string& arn,
                                  const std::function<Task(Task)>& change);
    // Stores `replacement` when the stored task under `expected`'s ARN equals `expected` in
    // every field; false, and no change, otherwise.
    bool replace_if_unchanged(const Region& region, const Task& expected, const Task& replacement);

    bool poisoned() const;

  private:
    struct Shared;

    void run(const Region& region, const std::function<void(RegionState&)>& edit);
    void run_read(const Region& region, const std::function<void(const RegionState&)>& look) const;

    std::shared_ptr<Shared> shared_;
};

}  // namespace quoravin::services::ecs::state
