/*
 * Keeps one region's ECS records in ordered maps and turns the status changes of an edit into
 * events. Edits reach a region through run and lookups through run_read, and both refuse a
 * poisoned store before they look at the records. While an edit runs, the operations on tasks and
 * active services call touch before they change a record, so touched_ keeps the status from before
 * the edit. Afterwards run compares that with status_of and queues one Notice for each difference,
 * which the sink set by observe receives as a JSON detail.
 */
#include "services/ecs/state/state.hpp"

#include <atomic>
#include <exception>

#include "models/error.hpp"
#include "services/engine/region_state.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::ecs::state {

namespace {

// Serves const and mutable maps alike: the deduced pointer is const when the map is. It points
// into the map's own node, so it holds until that entry is erased.
template <class Map>
auto* find_in(Map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const Cluster* RegionState::cluster(const std::string& name) const {
    return find_in(clusters_, name);
}

const Task* RegionState::task(const std::string& arn) const { return index_.task(arn); }

const Service* RegionState::service(const std::string& arn) const {
    return find_in(services_, arn);
}

const Service* RegionState::deleted_service(const std::string& arn) const {
    return find_in(deleted_services_, arn);
}

const TaskDefinition* RegionState::revision(const std::string& family,
                                            std::uint32_t revision) const {
    const auto* revisions = find_in(task_definitions_, family);
    // Revisions count from 1, so 0 must be refused before the unsigned subtraction wraps. With
    // three revisions stored, 3 gives position 2 and 4 gives null.
    if (revisions == nullptr || revision == 0 || revision > revisions->size()) return nullptr;
    return &(*revisions)[revision - 1];
}

void RegionState::put_cluster(Cluster cluster) {
    // Copied first, because the cluster is moved from in the same call that takes the name as key.
    auto name = cluster.cluster_name;
    clusters_.insert_or_assign(std::move(name), std::move(cluster));
}

void RegionState::erase_cluster(const std::string& name) {
    auto found = clusters_.find(name);
    if (found == clusters_.end()) return;
    // Tasks and deleted services name their cluster by ARN, so it is copied out before the entry
    // that holds it goes.
    const std::string arn = found->second.cluster_arn;
    clusters_.erase(found);
    const auto gone = index_.tasks_in_cluster(arn);  // a copy: the erasures change the index
    for (const auto& task_arn : gone) erase_task(task_arn);
    for (auto it = deleted_services_.begin(); it != deleted_services_.end();) {
        it = it->second.cluster_arn == arn ? deleted_services_.erase(it) : std::next(it);
    }
}

const TaskDefinition& RegionState::add_revision(TaskDefinition revision) {
    // A revision without a definition is filed under the empty family name. The place in the
    // vector comes from the order of the calls, so revisions must be added in number order. The
    // returned reference lasts only until the family's next append, which may move the vector's
    // storage.
    auto& revisions = task_definitions_[revision.definition ? revision.definition->family : ""];
    revisions.push_back(std::move(revision));
    return revisions.back();
}

bool RegionState::deregister(const std::string& family, std::uint32_t revision,
                             models::ecs::Instant when) {
    auto* revisions = find_in(task_definitions_, family);
    if (revisions == nullptr || revision == 0 || revision > revisions->size()) return false;
    // Deregistering an inactive revision again succeeds too, and overwrites the earlier time.
    auto& stored = (*revisions)[revision - 1];
    stored.status = std::string(models::ecs::status::inactive);
    stored.deregistered_at = when;
    return true;
}

void RegionState::put_task(Task task) {
    touch(task.task_arn);
    if (Task* stored = index_.task(task.task_arn)) {
        // The index entries were made from the old field values, so they are taken out before the
        // assignment replaces those values.
        index_.remove(*stored);
        *stored = std::move(task);
        index_.add(*stored);
    } else {
        auto arn = task.task_arn;
        auto placed = tasks_.emplace(std::move(arn), std::move(task)).first;
        index_.add(placed->second);
    }
}

bool RegionState::update_task(const std::string& arn, const std::function<void(Task&)>& change) {
    Task* stored = index_.task(arn);
    if (stored == nullptr) return false;
    touch(arn);
    Task& task = *stored;
    // The indexed fields as they were: most changes leave them, and the indexes untouched.
    Task before;
    // Every field that TaskIndex sorts tasks by has to be copied here. One left out would look
    // different from the stored task, or hide a real change from follow.
    before.task_arn = arn;
    before.task_id = task.task_id;
    before.started_by = task.started_by;
    before.stopped_at = task.stopped_at;
    before.cluster_arn = task.cluster_arn;
    before.last_status = task.last_status;
    before.desired_status = task.desired_status;
    change(task);
    // Puts the ARN back should the change have altered it, since the map key and the index entries
    // still use the old one.
    task.task_arn = arn;
    index_.follow(before, task);
    return true;
}

void RegionState::erase_task(const std::string& arn) {
    if (index_.task(arn) == nullptr) return;
    touch(arn);
    const auto found = tasks_.find(arn);
    // The index is handed the stored task itself, so it must let go of it before the map destroys
    // it.
    index_.remove(found->second);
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

// No touch here: deleted services are outside the event comparison, so their later status changes
// stay silent.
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
    // Each erase_task also takes the task out of the index, so the next lookup yields another ARN
    // and the loop ends when none is left.
    while (const auto arn = index_.stopped_before(cutoff)) {
        erase_task(*arn);
        ++dropped;
    }
    return dropped;
}

void RegionState::touch(const std::string& arn) {
    // Only the first touch counts. A task going RUNNING, STOPPED, RUNNING within one edit keeps
    // RUNNING as its earlier status and so announces nothing.
    if (!recording_ || touched_.count(arn) != 0) return;
    touched_.emplace(arn, status_of(arn));
}

std::optional<std::string> RegionState::status_of(const std::string& arn) const {
    // A task and a service never share an ARN ("task/…" and "service/…").
    if (const auto* found = task(arn)) return found->last_status;
    // Deleted services are not searched, so a service moved to that map has no status here and is
    // announced as "deleted".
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
    // One flag for all regions: a fault while editing one region closes the others too. It is
    // atomic because poisoned() reads it outside any region call.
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
        // Checked inside the update rather than before it, so an edit that had to wait behind the
        // one that failed is refused as well.
        if (shared_->poisoned.load()) throw AwsError::internal("ecs state poisoned");
        auto& state = change.state();
        state.touched_.clear();
        state.recording_ = change.heard();
        try {
            // Runs after recording is switched on, so the dropped tasks are announced as deleted,
            // and before the edit, which therefore never sees them. With the clock at 1,000,000 s
            // the cutoff is 996,400 s: a task stopped at 996,399 s goes, one stopped at exactly
            // 996,400 s stays.
            if (shared_->clock) {
                state.drop_stopped_before(shared_->clock->now() - stopped_retention);
            }
            edit(state);
        } catch (const AwsError&) {
            // An ordinary failure: what the edit changed stays and is announced.
            failure = std::current_exception();
        } catch (...) {
            // The flag is set before the exception leaves the update, and the touched ARNs are
            // discarded so that no event describes a half-done edit.
            shared_->poisoned.store(true);
            state.touched_.clear();
            state.recording_ = false;
            throw;
        }
        // New or changed ARNs first, then the vanished ones, each group in ARN order.
        std::vector<Notice> vanished;
        for (auto& [arn, before] : state.touched_) {
            auto after = state.status_of(arn);
            // Also covers an ARN both created and removed by the edit, absent before and after.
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
    // Rethrown only once update has returned, so that the failure reaches the caller without
    // cutting short the notices queued above.
    if (failure) std::rethrow_exception(failure);
}

void EcsState::run_read(const Region& region,
                        const std::function<void(const RegionState&)>& look) const {
    // An exception from the lookup passes straight to the caller and does not poison the store,
    // since a lookup gets only const access.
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
            // The function works on a copy, so if it throws, the stored task is still as it was.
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
        // Comparison and replacement share one edit, so no other write can slip in between. The
        // replacement must carry the expected ARN, because put_task files it under its own.
        const auto* stored = state.task(expected.task_arn);
        if (stored == nullptr || !(*stored == expected)) return false;
        state.put_task(replacement);
        return true;
    });
}

}  // namespace quoravin::services::ecs::state
