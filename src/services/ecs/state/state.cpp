#include "services/ecs/state/state.hpp"

#include <atomic>
#include <exception>

#include "models/error.hpp"
#include "services/engine/region_state.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::ecs::state {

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

const Cluster* RegionState::cluster(const std::string& name) const {
    return find_in(clusters_, name);
}

const Task* RegionState::task(const std::string& arn) const {
    auto found = task_slots_.find(arn);
    return found == task_slots_.end() ? nullptr : found->second;
}

const Service* RegionState::service(const std::string& arn) const {
    return find_in(services_, arn);
}

const Service* RegionState::deleted_service(const std::string& arn) const {
    return find_in(deleted_services_, arn);
}

const TaskDefinition* RegionState::revision(const std::string& family,
                                            std::uint32_t revision) const {
    const auto* revisions = find_in(task_definitions_, family);
    if (revisions == nullptr || revision == 0 || revision > revisions->size()) return nullptr;
    return &(*revisions)[revision - 1];
}

const std::set<std::string>& RegionState::tasks_with_id(const std::string& task_id) const {
    return arns_in(by_task_id_, task_id);
}

const std::set<std::string>& RegionState::tasks_started_by(const std::string& started_by) const {
    return arns_in(by_started_by_, started_by);
}

const std::set<std::string>& RegionState::live_tasks_started_by(
    const std::string& started_by) const {
    return arns_in(by_live_started_by_, started_by);
}

const std::set<std::string>& RegionState::tasks_with_status(const std::string& last_status) const {
    return arns_in(by_last_status_, last_status);
}

const std::set<std::string>& RegionState::tasks_in_cluster(const std::string& cluster_arn) const {
    return arns_in(by_cluster_, cluster_arn);
}

std::uint64_t RegionState::count_in_cluster(const std::string& cluster_arn,
                                            const std::string& last_status) const {
    const auto* counts = find_in(status_counts_, cluster_arn);
    if (counts == nullptr) return 0;
    const auto* count = find_in(*counts, last_status);
    return count == nullptr ? 0 : *count;
}

void RegionState::put_cluster(Cluster cluster) {
    auto name = cluster.cluster_name;
    clusters_.insert_or_assign(std::move(name), std::move(cluster));
}

void RegionState::erase_cluster(const std::string& name) {
    auto found = clusters_.find(name);
    if (found == clusters_.end()) return;
    const std::string arn = found->second.cluster_arn;
    clusters_.erase(found);
    const auto gone = tasks_in_cluster(arn);  // a copy: the erasures change the index
    for (const auto& task_arn : gone) erase_task(task_arn);
    for (auto it = deleted_services_.begin(); it != deleted_services_.end();) {
        it = it->second.cluster_arn == arn ? deleted_services_.erase(it) : std::next(it);
    }
}

const TaskDefinition& RegionState::add_revision(TaskDefinition revision) {
    auto& revisions = task_definitions_[revision.definition ? revision.definition->family : ""];
    revisions.push_back(std::move(revision));
    return revisions.back();
}

bool RegionState::deregister(const std::string& family, std::uint32_t revision,
                             models::ecs::Instant when) {
    auto* revisions = find_in(task_definitions_, family);
    if (revisions == nullptr || revision == 0 || revision > revisions->size()) return false;
    auto& stored = (*revisions)[revision - 1];
    stored.status = std::string(models::ecs::status::inactive);
    stored.deregistered_at = when;
    return true;
}

void RegionState::index_task(Task& task) {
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

void RegionState::unindex_task(const Task& task) {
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

void RegionState::put_task(Task task) {
    touch(task.task_arn);
    auto slot = task_slots_.find(task.task_arn);
    if (slot != task_slots_.end()) {
        Task& stored = *slot->second;
        unindex_task(stored);
        stored = std::move(task);
        index_task(stored);
    } else {
        auto arn = task.task_arn;
        auto placed = tasks_.emplace(std::move(arn), std::move(task)).first;
        index_task(placed->second);
    }
}

bool RegionState::update_task(const std::string& arn, const std::function<void(Task&)>& change) {
    auto found = task_slots_.find(arn);
    if (found == task_slots_.end()) return false;
    touch(arn);
    Task& task = *found->second;
    // The indexed fields as they were: most changes leave them, and the indexes untouched.
    Task before;
    before.task_arn = arn;
    before.task_id = task.task_id;
    before.started_by = task.started_by;
    before.stopped_at = task.stopped_at;
    before.cluster_arn = task.cluster_arn;
    before.last_status = task.last_status;
    before.desired_status = task.desired_status;
    change(task);
    task.task_arn = arn;
    if (task.task_id != before.task_id || task.started_by != before.started_by ||
        task.stopped_at != before.stopped_at || task.cluster_arn != before.cluster_arn) {
        unindex_task(before);
        index_task(task);
        return true;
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
    return true;
}

void RegionState::erase_task(const std::string& arn) {
    if (task_slots_.count(arn) == 0) return;
    touch(arn);
    const auto found = tasks_.find(arn);
    unindex_task(found->second);
    tasks_.erase(found);
}

void RegionState::put_service(Service service) {
    touch(service.service_arn);
    auto arn = service.service_arn;
    services_.insert_or_assign(std::move(arn), std::move(service));
}

bool RegionState::update_service(const std::string& arn,
                                 const std::function<void(Service&)>& change) {
    auto* stored = find_in(services_, arn);
    if (stored == nullptr) return false;
    touch(arn);
    change(*stored);
    stored->service_arn = arn;
    return true;
}

void RegionState::erase_service(const std::string& arn) {
    if (services_.count(arn) == 0) return;
    touch(arn);
    services_.erase(arn);
}

void RegionState::put_deleted_service(Service service) {
    auto arn = service.service_arn;
    deleted_services_.insert_or_assign(std::move(arn), std::move(service));
}

bool RegionState::update_deleted_service(const std::string& arn,
                                         const std::function<void(Service&)>& change) {
    auto* stored = find_in(deleted_services_, arn);
    if (stored == nullptr) return false;
    change(*stored);
    stored->service_arn = arn;
    return true;
}

std::size_t RegionState::drop_stopped_before(models::ecs::Instant cutoff) {
    std::size_t dropped = 0;
    while (!by_stopped_at_.empty() && by_stopped_at_.begin()->first < cutoff) {
        const std::string arn = by_stopped_at_.begin()->second;
        erase_task(arn);
        ++dropped;
    }
    return dropped;
}

bool RegionState::indexes_hold() const {
    std::unordered_map<std::string, std::set<std::string>> ids;
    std::unordered_map<std::string, std::set<std::string>> started;
    std::set<std::pair<models::ecs::Instant, std::string>> stopped;
    std::unordered_map<std::string, std::set<std::string>> clusters;
    std::unordered_map<std::string, std::map<std::string, std::uint64_t>> counts;
    std::unordered_map<std::string, std::set<std::string>> statuses;
    std::unordered_map<std::string, std::set<std::string>> live_started;
    if (task_slots_.size() != tasks_.size()) return false;
    for (const auto& [arn, task] : tasks_) {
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

void RegionState::touch(const std::string& arn) {
    if (!recording_ || touched_.count(arn) != 0) return;
    touched_.emplace(arn, status_of(arn));
}

std::optional<std::string> RegionState::status_of(const std::string& arn) const {
    // A task and a service never share an ARN ("task/…" and "service/…").
    if (const auto* found = task(arn)) return found->last_status;
    if (const auto* service = find_in(services_, arn)) return service->status;
    return std::nullopt;
}

// What one edit announces: an ARN it touched and the status after the edit (none: it vanished).
struct Notice {
    std::string arn;
    std::optional<std::string> status;
};

struct EcsState::Shared {
    // An edit never throws out of the engine's change except for a fault that poisons the store,
    // after which nothing reads the regions again: no copy and no undo steps are needed.
    engine::RegionState<RegionState, Notice> regions{engine::Rollback::journal};
    clock::ClockHandle clock;
    std::atomic<bool> poisoned{false};
};

EcsState::EcsState(clock::ClockHandle clock) : shared_(std::make_shared<Shared>()) {
    shared_->clock = std::move(clock);
}

void EcsState::observe(std::shared_ptr<const observability::Observability> hub) {
    if (!hub) {
        observe(EventSink{});
        return;
    }
    observe(EventSink(
        [hub](const Region& region, std::vector<std::string> resources, nlohmann::json detail) {
            hub->resource(region, event_source, event_detail_type, std::move(resources),
                          std::move(detail));
        }));
}

void EcsState::observe(EventSink sink) {
    if (!sink) {
        shared_->regions.deliver_to(nullptr);
        return;
    }
    shared_->regions.deliver_to(
        [sink = std::move(sink)](const Region& region, std::vector<Notice>& notices) {
            for (auto& notice : notices) {
                sink(region, {std::move(notice.arn)},
                     nlohmann::json{{"status", notice.status.value_or("deleted")}});
            }
        });
}

bool EcsState::poisoned() const { return shared_->poisoned.load(); }

void EcsState::run(const Region& region, const std::function<void(RegionState&)>& edit) {
    std::exception_ptr failure;
    shared_->regions.update(region, [&](engine::RegionState<RegionState, Notice>::Change& change) {
        if (shared_->poisoned.load()) throw AwsError::internal("ecs state poisoned");
        auto& state = change.state();
        state.touched_.clear();
        state.recording_ = change.heard();
        try {
            if (shared_->clock) {
                state.drop_stopped_before(shared_->clock->now() - stopped_retention);
            }
            edit(state);
        } catch (const AwsError&) {
            // An ordinary failure: what the edit changed stays and is announced.
            failure = std::current_exception();
        } catch (...) {
            shared_->poisoned.store(true);
            state.touched_.clear();
            state.recording_ = false;
            throw;
        }
        // New or changed ARNs first, then the vanished ones, each group in ARN order.
        std::vector<Notice> vanished;
        for (auto& [arn, before] : state.touched_) {
            auto after = state.status_of(arn);
            if (after == before) continue;
            if (after) {
                change.notify(Notice{arn, std::move(after)});
            } else {
                vanished.push_back(Notice{arn, std::nullopt});
            }
        }
        for (auto& notice : vanished) change.notify(std::move(notice));
        state.touched_.clear();
        state.recording_ = false;
    });
    if (failure) std::rethrow_exception(failure);
}

void EcsState::run_read(const Region& region,
                        const std::function<void(const RegionState&)>& look) const {
    shared_->regions.read(region, [&](const RegionState& state) {
        if (shared_->poisoned.load()) throw AwsError::internal("ecs state poisoned");
        look(state);
    });
}

std::optional<Task> EcsState::task(const Region& region, const std::string& arn) const {
    return read(region, [&](const RegionState& state) -> std::optional<Task> {
        const auto* found = state.task(arn);
        return found ? std::optional<Task>(*found) : std::nullopt;
    });
}

std::optional<Task> EcsState::edit_task(const Region& region, const std::string& arn,
                                        const std::function<Task(Task)>& change) {
    return with(region, [&](RegionState& state) -> std::optional<Task> {
        std::optional<Task> stored;
        state.update_task(arn, [&](Task& task) {
            task = change(task);
            task.task_arn = arn;
            stored = task;
        });
        return stored;
    });
}

bool EcsState::replace_if_unchanged(const Region& region, const Task& expected,
                                    const Task& replacement) {
    return with(region, [&](RegionState& state) {
        const auto* stored = state.task(expected.task_arn);
        if (stored == nullptr || !(*stored == expected)) return false;
        state.put_task(replacement);
        return true;
    });
}

}  // namespace quoravin::services::ecs::state
