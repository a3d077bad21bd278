// TaskIndex: the lookups of one region's tasks that do not walk the region — task ARN → record,
// task id, `started_by` (all, and those not yet settled), last status, cluster (with its counts
// by last status) and stop time → ARNs. The region's state (state.hpp) owns it beside the task
// records and tells it of every record it places, changes or removes; readers reach it read-only
// through the state. Not safe to share between threads: it is guarded by the state's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "models/ecs/records.hpp"

namespace quoravin::services::ecs::state {

class TaskIndex {
  public:
    // The record under the ARN, or null.
    const models::ecs::Task* task(const std::string& arn) const;
    models::ecs::Task* task(const std::string& arn);
    // The ARNs of the tasks with this id (the last segment of the ARN), in ARN order.
    const std::set<std::string>& tasks_with_id(const std::string& task_id) const;
    // The ARNs of the tasks started by this text (a service's marker), in ARN order.
    const std::set<std::string>& tasks_started_by(const std::string& started_by) const;
    // Those of them still desired "RUNNING" or not yet "STOPPED": what a service's pass reads,
    // whatever number of its stopped tasks the region keeps.
    const std::set<std::string>& live_tasks_started_by(const std::string& started_by) const;
    // The ARNs of the tasks whose last status is exactly this, in ARN order.
    const std::set<std::string>& tasks_with_status(const std::string& last_status) const;
    // The ARNs of the tasks in the cluster (by cluster ARN), in ARN order.
    const std::set<std::string>& tasks_in_cluster(const std::string& cluster_arn) const;
    // How many tasks of the cluster have exactly this last status.
    std::uint64_t count_in_cluster(const std::string& cluster_arn,
                                   const std::string& last_status) const;
    // The ARN of the task stopped first, when it stopped before `cutoff`.
    std::optional<std::string> stopped_before(models::ecs::Instant cutoff) const;

    // Indexes the record, which stays put until `remove`.
    void add(models::ecs::Task& task);
    // Forgets the record (or a copy of its indexed fields).
    void remove(const models::ecs::Task& task);
    // Follows a change of the record `task`, whose indexed fields were `before`'s.
    void follow(const models::ecs::Task& before, models::ecs::Task& task);

    // Whether the indexes equal the ones built afresh from `tasks` (ARN → record): a check for
    // tests.
    bool holds(const std::map<std::string, models::ecs::Task>& tasks) const;

  private:
    // Task ARN → its record (map nodes stay put).
    std::unordered_map<std::string, models::ecs::Task*> task_slots_;
    std::unordered_map<std::string, std::set<std::string>> by_task_id_;
    std::unordered_map<std::string, std::set<std::string>> by_started_by_;
    std::unordered_map<std::string, std::set<std::string>> by_cluster_;
    std::unordered_map<std::string, std::set<std::string>> by_last_status_;
    std::unordered_map<std::string, std::set<std::string>> by_live_started_by_;
    // Cluster ARN → last status → number of tasks.
    std::unordered_map<std::string, std::map<std::string, std::uint64_t>> status_counts_;
    std::set<std::pair<models::ecs::Instant, std::string>> by_stopped_at_;
};

}  // namespace quoravin::services::ecs::state
