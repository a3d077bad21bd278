#include "services/ecs/state/task_index.hpp"

namespace quoravin::services::ecs::state {

using models::ecs::Task;

namespace {

template <class Map>
auto* find_in(Map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The ARNs an index holds under `key`; none when it has no entry.
const std::set<std::string>& arns_in(
    const std::unordered_map<std::string, std::set<std::string>>& index, const std::string& key) {
    static const std::set<std::string> none;
    const auto* arns = find_in(index, key);
    return arns == nullptr ? none : *arns;
}

void erase_from(std::unordered_map<std::string, std::set<std::string>>& index,
                const std::string& key, const std::string& arn) {
    auto it = index.find(key);
    if (it == index.end()) return;
    it->second.erase(arn);
    if (it->second.empty()) index.erase(it);
}

// Not yet settled: still desired "RUNNING", or not yet "STOPPED".
bool unsettled(const Task& task) {
    return task.desired_status != models::ecs::status::stopped ||
           task.last_status != models::ecs::status::stopped;
}

}  // namespace

const Task* TaskIndex::task(const std::string& arn) const {
    auto found = task_slots_.find(arn);
    return found == task_slots_.end() ? nullptr : found->second;
}

const std::set<std::string>& TaskIndex::tasks_with_id(const std::string& task_id) const {
    return arns_in(by_task_id_, task_id);
}

const std::set<std::string>& TaskIndex::tasks_started_by(const std::string& started_by) const {
    return arns_in(by_started_by_, started_by);
}

const std::set<std::string>& TaskIndex::live_tasks_started_by(const std::string& started_by) const {
    return arns_in(by_live_started_by_, started_by);
}

const std::set<std::string>& TaskIndex::tasks_with_status(const std::string& last_status) const {
    return arns_in(by_last_status_, last_status);
}

const std::set<std::string>& TaskIndex::tasks_in_cluster(const std::string& cluster_arn) const {
    return arns_in(by_cluster_, cluster_arn);
}

std::uint64_t TaskIndex::count_in_cluster(const std::string& cluster_arn,
                                          const std::string& last_status) const {
    const auto* counts = find_in(status_counts_, cluster_arn);
    if (counts == nullptr) return 0;
    const auto* count = find_in(*counts, last_status);
    return count == nullptr ? 0 : *count;
}

std::optional<std::string> TaskIndex::stopped_before(models::ecs::Instant cutoff) const {
    if (by_stopped_at_.empty() || !(by_stopped_at_.begin()->first < cutoff)) return std::nullopt;
    return by_stopped_at_.begin()->second;
}

Task* TaskIndex::task(const std::string& arn) {
    auto found = task_slots_.find(arn);
    return found == task_slots_.end() ? nullptr : found->second;
}

void TaskIndex::add(Task& task) {
    task_slots_[task.task_arn] = &task;
    by_task_id_[task.task_id].insert(task.task_arn);
    if (task.started_by) by_started_by_[*task.started_by].insert(task.task_arn);
    if (task.started_by && unsettled(task))
        by_live_started_by_[*task.started_by].insert(task.task_arn);
    if (task.stopped_at) by_stopped_at_.emplace(*task.stopped_at, task.task_arn);
    by_cluster_[task.cluster_arn].insert(task.task_arn);
    by_last_status_[task.last_status].insert(task.task_arn);
    ++status_counts_[task.cluster_arn][task.last_status];
}

void TaskIndex::remove(const Task& task) {
    task_slots_.erase(task.task_arn);
    erase_from(by_task_id_, task.task_id, task.task_arn);
    if (task.started_by) erase_from(by_started_by_, *task.started_by, task.task_arn);
    if (task.started_by) erase_from(by_live_started_by_, *task.started_by, task.task_arn);
    if (task.stopped_at) by_stopped_at_.erase({*task.stopped_at, task.task_arn});
    erase_from(by_cluster_, task.cluster_arn, task.task_arn);
    erase_from(by_last_status_, task.last_status, task.task_arn);
    auto counts = status_counts_.find(task.cluster_arn);
    if (counts != status_counts_.end()) {
        auto count = counts->second.find(task.last_status);
        if (count != counts->second.end() && --count->second == 0) counts->second.erase(count);
        if (counts->second.empty()) status_counts_.erase(counts);
    }
}

void TaskIndex::follow(const Task& before, Task& task) {
    const std::string& arn = task.task_arn;
    if (task.task_id != before.task_id || task.started_by != before.started_by ||
        task.stopped_at != before.stopped_at || task.cluster_arn != before.cluster_arn) {
        remove(before);
        add(task);
        return;
    }
    // A status change alone moves one count, one status entry and perhaps the marker's
    // unsettled entry.
    if (task.last_status != before.last_status) {
        erase_from(by_last_status_, before.last_status, arn);
        by_last_status_[task.last_status].insert(arn);
        auto& counts = status_counts_[task.cluster_arn];
        auto count = counts.find(before.last_status);
        if (count != counts.end() && --count->second == 0) counts.erase(count);
        ++counts[task.last_status];
    }
    if (task.started_by && unsettled(task) != unsettled(before)) {
        if (unsettled(task)) {
            by_live_started_by_[*task.started_by].insert(arn);
        } else {
            erase_from(by_live_started_by_, *task.started_by, arn);
        }
    }
}

bool TaskIndex::holds(const std::map<std::string, Task>& tasks) const {
    std::unordered_map<std::string, std::set<std::string>> ids;
    std::unordered_map<std::string, std::set<std::string>> started;
    std::set<std::pair<models::ecs::Instant, std::string>> stopped;
    std::unordered_map<std::string, std::set<std::string>> clusters;
    std::unordered_map<std::string, std::map<std::string, std::uint64_t>> counts;
    std::unordered_map<std::string, std::set<std::string>> statuses;
    std::unordered_map<std::string, std::set<std::string>> live_started;
    if (task_slots_.size() != tasks.size()) return false;
    for (const auto& [arn, task] : tasks) {
        auto slot = task_slots_.find(arn);
        if (task.task_arn != arn || slot == task_slots_.end() || slot->second != &task) {
            return false;
        }
        ids[task.task_id].insert(arn);
        if (task.started_by) started[*task.started_by].insert(arn);
        if (task.stopped_at) stopped.emplace(*task.stopped_at, arn);
        clusters[task.cluster_arn].insert(arn);
        ++counts[task.cluster_arn][task.last_status];
        statuses[task.last_status].insert(arn);
        if (task.started_by && unsettled(task)) live_started[*task.started_by].insert(arn);
    }
    return statuses == by_last_status_ && live_started == by_live_started_by_ &&
           ids == by_task_id_ && started == by_started_by_ && stopped == by_stopped_at_ &&
           clusters == by_cluster_ && counts == status_counts_;
}

}  // namespace quoravin::services::ecs::state
