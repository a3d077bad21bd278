// The task operations of ECS: RunTask and the launch of one task, the refresh of running tasks
// against the host, ListTasks, DescribeTasks, StopTask and the stop request that every stop
// decision goes through.
#include <algorithm>
#include <utility>

#include "models/error.hpp"
#include "services/ecs/launch/launch.hpp"
#include "services/ecs/tasks/component.hpp"

namespace quoravin::services::ecs::tasks {

namespace {

namespace status = models::ecs::status;
using models::ecs::Task;
using models::ecs::TaskRequest;

// Inclusive upper bound for the count of one request; the message in run_task spells out the same
// 10 and has to change with it.
constexpr std::int64_t most_tasks_per_run = 10;

AwsError task_not_found() {
    return AwsError("InvalidParameterException", "The referenced task was not found.", 400);
}

// The first task of the cluster, in ARN order, whose identifier is the reference's last
// "/"-segment.
std::optional<Task> find_task(const state::RegionState& region, const std::string& cluster_arn,
                              std::string_view reference) {
    // Only the text after the last "/" counts, so a bare id, a full ARN and "any/text/<id>" name
    // the same task, while "<id>/" leaves an empty id that finds none.
    const std::string id(models::ecs::last_segment(reference));
    for (const auto& arn : region.indexes().tasks_with_id(id)) {
        const Task* task = region.task(arn);
        // The same id in another cluster is passed over. The task is returned as a copy, so it can
        // be used after the read of the state has ended.
        if (task != nullptr && task->cluster_arn == cluster_arn) return *task;
    }
    return std::nullopt;
}

}  // namespace

// Checks everything about the request first and launches afterwards, so a refusal from these
// checks or from `admit` leaves no task behind. The order decides which error a caller sees: an
// unknown cluster with a count of 0 is answered as an unknown cluster.
TaskDescription Tasks::run_task(const Region& region, TaskRequest request, const Admission& admit) {
    const Cluster target = clusters_->cluster(region, request.cluster);
    if (request.count < 1 || request.count > most_tasks_per_run) {
        throw AwsError("InvalidParameterException", "count must be between 1 and 10.", 400);
    }
    const TaskDefinition definition =
        definitions_.active_definition(region, request.task_definition);
    const auto& containers = definition.definition->container_definitions;
    for (const auto& override_ : request.container_overrides) {
        // Names are compared exactly, so an override for "App" is refused when the definition has
        // "app", even if the other overrides match.
        const bool known = std::any_of(
            containers.begin(), containers.end(),
            [&](const models::ecs::ContainerDefinition& c) { return c.name == override_.name; });
        if (!known) {
            throw AwsError("InvalidParameterException",
                           "Override for container named " + override_.name +
                               " is not a container in the TaskDefinition.",
                           400);
        }
    }
    // The callback gets the resolved revision, not the reference as sent: "web" may arrive here as
    // web:2. It refuses by throwing, and an empty callback admits.
    if (admit) admit(definition);
    TaskDescription launched;
    for (std::int64_t i = 0; i < request.count; ++i) {
        launched.tasks.push_back(launch(region, target, definition, request));
    }
    return launched;
}

// Builds the task and the specs of its containers, records the task, then queues its start. The
// returned copy is the task as recorded, before the host has done anything.
Task Tasks::launch(const Region& region, const Cluster& target, const TaskDefinition& definition,
                   const TaskRequest& request) {
    const auto& body = *definition.definition;
    launch::TaskIdentity identity;
    identity.task_id = models::ecs::compact_uuid(state_.ids->uuid());
    // One ARN for each container of the definition, in the definition's order; the specs below
    // pair containers by the same index.
    for (std::size_t i = 0; i < body.container_definitions.size(); ++i) {
        identity.container_arns.push_back(
            models::ecs::container_arn(region.name(), state_.account, target.cluster_name,
                                       identity.task_id, state_.ids->uuid()));
    }
    identity.task_arn =
        models::ecs::task_arn(region.name(), state_.account, target.cluster_name, identity.task_id);
    identity.cluster_arn = target.cluster_arn;
    const auto created_at = state_.clock->now();
    Task task = launch::plan(std::move(identity), definition, request, created_at);

    std::vector<clients::containers::ContainerSpec> specs;
    // Bounded by both lists, because the index reads the definition's container and the planned
    // container side by side.
    for (std::size_t i = 0; i < body.container_definitions.size() && i < task.containers.size();
         ++i) {
        const auto& container = body.container_definitions[i];
        const auto override_ = std::find_if(
            request.container_overrides.begin(), request.container_overrides.end(),
            [&](const models::ecs::ContainerOverride& o) { return o.name == container.name; });
        // A container without an override gets a null pointer. The pointer refers into `request`,
        // which outlives this call.
        specs.push_back(
            launch::spec(task, definition, container,
                         override_ == request.container_overrides.end() ? nullptr : &*override_,
                         task.containers[i].runtime_name));
    }

    state_.state.with(region, [&](state::RegionState& r) { r.put_task(task); });

    // The start runs once the task is recorded, so it always finds it; it waits while starts
    // are held at assembly, and never begins once the server stops.
    state_.background->submit_correlated([runtime = state_.runtime, gate = gate_, region,
                                          arn = task.task_arn, specs = std::move(specs),
                                          recipe = definition.definition,
                                          launcher = request.launched_by]() mutable {
        // Blocks the background work while starts are held; false means the gate is closed, and
        // the task then stays recorded as it was.
        if (!gate->wait()) return;
        runtime.start(region, arn, std::move(specs), *recipe, launcher);
    });
    return task;
}

// Copies the running tasks, compares them with the host and writes back only what differs. It
// works in three separate steps, so the state can change between the copy and the write; the
// conditional replace below deals with that.
void Tasks::refresh(const Region& region) {
    auto copies = state_.state.read(region, [](const state::RegionState& r) {
        std::vector<Task> running;
        for (const auto& arn : r.indexes().tasks_with_status(std::string(status::running))) {
            const Task* task = r.task(arn);
            // A task can still be running while its stop is already requested. Such a task is left
            // out here, since its halt is arranged by whoever recorded the stop.
            if (task != nullptr && task->desired_status == status::running) {
                running.push_back(*task);
            }
        }
        return running;
    });
    // With nothing running, the host is not asked at all.
    if (copies.empty()) return;
    const auto observed = state_.runtime.observe(copies);
    for (std::size_t i = 0; i < copies.size() && i < observed.size(); ++i) {
        if (observed[i] == copies[i]) continue;
        // A task changed meanwhile (a stop, a start, another refresh) keeps that change.
        if (!state_.state.replace_if_unchanged(region, copies[i], observed[i])) continue;
        // The copies all wanted to run, so a stopped one here was stopped by this look at the
        // host. Only the caller whose replace succeeded gets this far, so two refreshes that see
        // the same exit do not both queue a halt.
        if (observed[i].desired_status == status::stopped) {
            state_.background->submit_correlated(
                [runtime = state_.runtime, region, arn = observed[i].task_arn] {
                    runtime.halt(region, arn);
                });
        }
    }
}

std::vector<std::string> Tasks::list_tasks(const Region& region,
                                           const models::ecs::TaskFilter& filter) {
    const Cluster target = clusters_->cluster(region, filter.cluster);
    // Reconciling can change which tasks exist and what they should be doing, so it comes before
    // the read. It also comes after the cluster lookup, so an unknown cluster is refused without
    // causing any work.
    services_->reconcile(region);
    return state_.state.read(region, [&](const state::RegionState& r) {
        std::vector<std::string> arns;
        // A service name keeps the tasks of the cluster's active service of that name only.
        std::optional<std::string> marker;
        if (filter.service_name) {
            const auto* owner = r.service(
                services_->service_arn(region, target.cluster_name, *filter.service_name));
            // An unknown service, or one of another cluster, gives an empty list rather than an
            // error.
            if (owner == nullptr || owner->cluster_arn != target.cluster_arn) return arns;
            marker = owner->marker();
        }
        for (const auto& arn : marker ? r.indexes().tasks_started_by(*marker)
                                      : r.indexes().tasks_in_cluster(target.cluster_arn)) {
            const Task* task = r.task(arn);
            // The cluster is checked here as well because the lookup by starter is not given one.
            // The status is compared exactly: "running" matches no task whose desired status is
            // "RUNNING".
            if (task == nullptr || task->cluster_arn != target.cluster_arn ||
                task->desired_status != filter.desired_status) {
                continue;
            }
            if (filter.family && task->family != *filter.family) continue;
            // Both sides are optional, so a task without a starter never matches a filter that
            // names one.
            if (filter.started_by && task->started_by != filter.started_by) continue;
            if (marker && task->started_by != marker) continue;
            arns.push_back(arn);
        }
        return arns;
    });
}

TaskDescription Tasks::describe_tasks(const Region& region, std::string_view cluster_reference,
                                      const std::vector<std::string>& references) {
    const Cluster target = clusters_->cluster(region, cluster_reference);
    services_->reconcile(region);
    TaskDescription description;
    for (const auto& reference : references) {
        // Each reference is looked up on its own, in the order sent, so naming one task three
        // times returns it three times.
        auto found = state_.state.read(region, [&](const state::RegionState& r) {
            return find_task(r, target.cluster_arn, reference);
        });
        if (found) {
            description.tasks.push_back(std::move(*found));
        } else {
            // The reference goes back exactly as the caller wrote it, not shortened to its id.
            description.failures.push_back(Failure{reference, std::string(status::missing)});
        }
    }
    return description;
}

Task Tasks::stop_task(const Region& region, std::string_view cluster_reference,
                      std::string_view reference, const std::optional<std::string>& reason) {
    const Cluster target = clusters_->cluster(region, cluster_reference);
    auto found = state_.state.read(region, [&](const state::RegionState& r) {
        return find_task(r, target.cluster_arn, reference);
    });
    if (!found) throw task_not_found();
    // A stop already requested is answered as it was recorded, and halted once.
    if (found->desired_status == status::stopped) return std::move(*found);
    // Only an absent reason gets the default text; an empty string is kept as the reason.
    auto stopping =
        request_stop(region, *found, std::string(models::ecs::stop_code::user_initiated),
                     reason.value_or("Task stopped by user"));
    // The task can vanish between the lookup above and the recording of the stop, and is then
    // answered like one that was never there.
    if (!stopping) throw task_not_found();
    return std::move(*stopping);
}

// Records the stop, takes the task out of its service's balancers, then queues the halt unless a
// start is still under way. It returns the task as stored after the change, or nothing if the
// state no longer has it.
std::optional<Task> Tasks::request_stop(const Region& region, const Task& task,
                                        std::string stop_code, std::string reason) {
    const auto now = state_.clock->now();
    struct Recorded {
        std::optional<Task> task;
        bool starting = false;
    };
    // Whether the start is still under way is read under the same lock as the stop itself: a
    // start that records "RUNNING" just before still gets its halt.
    auto recorded = state_.state.with(region, [&](state::RegionState& r) {
        Recorded result;
        const Task* stored = r.task(task.task_arn);
        if (stored == nullptr) return result;
        result.starting = stored->last_status == status::provisioning;
        // last_status is left alone, so a running task reads "RUNNING" with a desired "STOPPED"
        // until the halt has done its work.
        r.update_task(task.task_arn, [&](Task& t) {
            t.desired_status = std::string(status::stopped);
            t.stopping_at = now;
            t.stopped_reason = reason;
            t.stop_code = stop_code;
        });
        result.task = *r.task(task.task_arn);
        return result;
    });
    // The task leaves its service's target groups at once, before its containers stop.
    if (state_.alb && recorded.task && recorded.task->started_by) {
        // The service is found by comparing its marker with the task's starter. A task started
        // under some other text, such as "me", matches no service and needs no sync. The service
        // is copied out, so the sync runs after the read has ended.
        const auto owner = state_.state.read(region, [&](const state::RegionState& r) {
            std::optional<models::ecs::Service> found;
            for (const auto& entry : r.services()) {
                if (entry.second.marker() == *recorded.task->started_by) {
                    found = entry.second;
                    break;
                }
            }
            return found;
        });
        if (owner) balancers_.sync_balancers(region, *owner);
    }
    // A start under way finds the stop once its containers run, and tears them down itself.
    if (recorded.task && recorded.starting) return recorded.task;
    // Also reached when the state no longer has the task: the halt is queued for its ARN all the
    // same, and the caller gets an empty result.
    state_.background->submit_correlated(
        [runtime = state_.runtime, region, arn = task.task_arn] { runtime.halt(region, arn); });
    return recorded.task;
}

}  // namespace quoravin::services::ecs::tasks
