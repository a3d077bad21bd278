// The service operations of ECS and its reconciliation pass: CreateService, UpdateService,
// DeleteService, DescribeServices, ListServices, and the pass that keeps every active service at
// its desired count of current tasks and retires deleted services once their tasks stopped.
#include "services/ecs/replicas/replicas.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "models/error.hpp"
#include "services/ecs/catalog/catalog.hpp"
#include "services/ecs/replicas/component.hpp"

namespace quoravin::services::ecs::replicas {

namespace {
namespace status = models::ecs::status;
}

// Counts only tasks still desired RUNNING. With four live tasks, two of them running, one still
// starting and one already asked to stop, the view says running 2 and pending 1; the fourth is in
// neither count. The service comes by value, so callers holding a pointer into the region's state
// hand over a copy, and the view stays valid after the edit ends.
models::ecs::ServiceView view(models::ecs::Service service, const state::RegionState& region) {
    models::ecs::ServiceView result;
    for (const auto& arn : region.indexes().live_tasks_started_by(service.marker())) {
        const models::ecs::Task* task = region.task(arn);
        // An ARN of the index without a task record is passed over, as is a task already on its
        // way to stopping.
        if (task == nullptr || task->desired_status != status::running) continue;
        if (task->last_status == status::running) {
            ++result.running_count;
        } else {
            ++result.pending_count;
        }
    }
    // Moved only here, after the loop: the marker is read from the service above.
    result.service = std::move(service);
    return result;
}

// The request for a single task of the service. launch_for sends it once per missing task, hence
// the count of 1.
models::ecs::TaskRequest service_request(const models::ecs::Service& service) {
    models::ecs::TaskRequest request;
    request.cluster = service.cluster_arn;
    request.task_definition = service.task_definition;
    request.overrides = nlohmann::json{{"containerOverrides", nlohmann::json::array()}};
    request.launch_type = service.launch_type;
    request.network_configuration = service.network_configuration;
    // The tie between a task and its service: view, desired_running and retire_drained_services
    // all find tasks by this marker, so a task launched without it would never be counted or
    // stopped for the service.
    request.started_by = service.marker();
    request.group = "service:" + service.service_name;
    request.count = 1;
    request.launched_by = service.launched_by;
    return request;
}

namespace {

using models::ecs::Service;
using models::ecs::ServiceView;
using models::ecs::Task;
using models::ecs::TaskDefinition;

AwsError service_not_found() {
    return AwsError("ServiceNotFoundException", "Service not found.", 400);
}

AwsError bad_service_parameter(std::string message) {
    return AwsError("InvalidParameterException", std::move(message), 400);
}

// Zero is allowed: such a service stays active and its current tasks are stopped as surplus.
void check_desired_count(std::int64_t count) {
    if (count < 0) throw bad_service_parameter("desiredCount must be greater than or equal to 0.");
}

// Copies of the region's tasks of the marker still desired "RUNNING", in ARN order.
std::vector<Task> desired_running(const state::RegionState& region, const std::string& marker) {
    std::vector<Task> found;
    for (const auto& arn : region.indexes().live_tasks_started_by(marker)) {
        const Task* task = region.task(arn);
        if (task != nullptr && task->desired_status == status::running) found.push_back(*task);
    }
    return found;
}

// Looks among the active services alone, so a service moved to the deleted ones is reported as not
// found even while its tasks are still stopping.
ServiceView active_view(const state::RegionState& region, const std::string& arn) {
    const Service* stored = region.service(arn);
    if (stored == nullptr) throw service_not_found();
    return view(*stored, region);
}

std::string deleted_reason(const Service& service) {
    return "Service " + service.service_name + " was deleted";
}

}  // namespace

std::string Services::service_arn(const Region& region, std::string_view cluster_name,
                                  std::string_view reference) const {
    // A full ARN is answered as given; the region and cluster name are used only to build the ARN
    // of a bare service name.
    if (reference.starts_with("arn:")) return std::string(reference);
    return models::ecs::service_arn(region.name(), state_.account, cluster_name, reference);
}

Service Services::service(const Region& region, std::string_view cluster_reference,
                          std::string_view reference) const {
    const Cluster target = clusters_.cluster(region, cluster_reference);
    const std::string arn = service_arn(region, target.cluster_name, reference);
    // The lookup answers an empty optional for an unknown service, and the error is raised after
    // the read has ended. What is returned is a copy, which may be out of date by the time the
    // caller uses it; callers that write look the service up again inside their edit.
    auto found =
        state_.state.read(region, [&](const state::RegionState& r) -> std::optional<Service> {
            const Service* stored = r.service(arn);
            if (stored == nullptr) return std::nullopt;
            return *stored;
        });
    if (!found) throw service_not_found();
    return std::move(*found);
}

Service Services::new_service(const Region& region, const Cluster& target,
                              const std::string& definition_arn,
                              const models::ecs::NewService& request) const {
    Service record;
    record.load_balancers = request.load_balancers;
    record.service_name = request.service_name;
    record.service_arn = service_arn(region, target.cluster_name, request.service_name);
    // Fresh for every creation, even under a name used before. launch_for compares it to tell this
    // service from an earlier one with the same ARN.
    record.deployment_id = models::ecs::compact_uuid(state_.ids->uuid());
    record.cluster_arn = target.cluster_arn;
    record.task_definition = definition_arn;
    record.status = std::string(status::active);
    record.tags = request.tags;
    record.launch_type = request.launch_type;
    record.network_configuration = request.network_configuration;
    record.desired_count = request.desired_count;
    record.created_at = state_.clock->now();
    record.updated_at = record.created_at;
    record.launched_by = request.launched_by;
    return record;
}

// Everything that can refuse the request without touching state runs first: cluster, name, count,
// definition, balancers, then admit. Only then is the record stored, attached to its target groups
// and reconciled.
ServiceView Services::create_service(const Region& region, models::ecs::NewService request,
                                     const Admission& admit) {
    const Cluster target = clusters_.cluster(region, request.cluster);
    if (!catalog::valid_name(request.service_name)) {
        throw bad_service_parameter(
            "Service name must be 1-255 letters, numbers, hyphens and underscores.");
    }
    check_desired_count(request.desired_count);
    const TaskDefinition definition =
        definitions_.active_definition(region, request.task_definition);
    balancers_.validate_balancers(region, request.load_balancers, definition);
    if (admit) admit(definition);
    const Service record = new_service(region, target, definition.task_definition_arn, request);
    state_.state.with(region, [&](state::RegionState& r) {
        // Checked in the same edit that stores the record, so of two simultaneous creations with
        // one name only one succeeds. Deleted services are not looked at: a name can be taken
        // again while its former service is still draining.
        if (r.service(record.service_arn) != nullptr) {
            throw bad_service_parameter("Creation of service was not idempotent.");
        }
        r.put_service(record);
    });
    try {
        balancers_.attach_balancers(region, record);
    } catch (const AwsError&) {
        // The record was stored before attaching, so a refused attachment takes it out again and
        // the caller's error leaves no service behind.
        state_.state.with(region,
                          [&](state::RegionState& r) { r.erase_service(record.service_arn); });
        throw;
    }
    // Awaited before the view is taken, so the answer can already count the tasks the pass
    // launched.
    reconcile(region);
    return state_.state.read(
        region, [&](const state::RegionState& r) { return active_view(r, record.service_arn); });
}

ServiceView Services::update_service(const Region& region, const models::ecs::ServiceUpdate& update,
                                     const Admission& admit) {
    const Service found = service(region, update.cluster, update.service);
    if (update.desired_count) check_desired_count(*update.desired_count);
    // Only a definition named in the update goes through active_definition; without one the
    // service keeps the ARN it has.
    const std::string definition_arn =
        update.task_definition
            ? definitions_.active_definition(region, *update.task_definition).task_definition_arn
            : found.task_definition;
    const TaskDefinition definition = state_.state.read(
        region, [&](const state::RegionState& r) { return catalog::resolve(r, definition_arn); });
    balancers_.validate_balancers(region, found.load_balancers, definition);
    if (admit) admit(definition);
    // Starts from the stored record, so the deployment id, creation time, tags and balancers carry
    // over. As the id is unchanged, launch_for still takes the updated service for the same one.
    Service updated = found;
    if (update.desired_count) updated.desired_count = *update.desired_count;
    updated.task_definition = definition_arn;
    updated.updated_at = state_.clock->now();
    updated.launched_by = update.launched_by;
    state_.state.with(region, [&](state::RegionState& r) {
        // The service may have been deleted since it was read above; storing it without this check
        // would bring it back as an active service.
        if (r.service(updated.service_arn) == nullptr) throw service_not_found();
        r.put_service(updated);
    });
    reconcile(region);
    return state_.state.read(
        region, [&](const state::RegionState& r) { return active_view(r, updated.service_arn); });
}

ServiceView Services::delete_service(const Region& region, std::string_view cluster_reference,
                                     std::string_view reference, bool force) {
    const Service found = service(region, cluster_reference, reference);
    // With a desired count of 2 the deletion needs force; at 0 it goes ahead either way, even if
    // some tasks have not stopped yet.
    if (!force && found.desired_count > 0) {
        throw bad_service_parameter("The service cannot be stopped while it is scaled above 0.");
    }
    // The move and the view are one edit, so the counts are those of the moment it left.
    ServiceView reply = state_.state.with(region, [&](state::RegionState& r) {
        // Taken before the erase, since active_view finds only active services. It also makes the
        // second of two simultaneous deletions fail with "Service not found.".
        ServiceView current = active_view(r, found.service_arn);
        Service draining = current.service;
        draining.status = std::string(status::draining);
        draining.desired_count = 0;
        r.erase_service(draining.service_arn);
        r.put_deleted_service(draining);
        current.service = std::move(draining);
        return current;
    });
    balancers_.detach_balancers(region, reply.service);
    // Read after the service left the active ones: from then on launch_for finds it gone, and a
    // launch already past its first check stops its own task.
    const auto stopping = state_.state.read(region, [&](const state::RegionState& r) {
        return desired_running(r, reply.service.marker());
    });
    for (const auto& task : stopping) {
        // One refused stop must not keep the others from being asked. A task left desired RUNNING
        // is asked again by retire_drained_services in a later pass.
        try {
            tasks_.request_stop(region, task,
                                std::string(models::ecs::stop_code::scheduler_initiated),
                                deleted_reason(reply.service));
        } catch (const AwsError&) {
        }
    }
    return reply;
}

ServiceDescription Services::describe_services(const Region& region,
                                               std::string_view cluster_reference,
                                               const std::vector<std::string>& references) {
    const Cluster target = clusters_.cluster(region, cluster_reference);
    // Run before the lookup so that statuses and counts are those after a pass.
    reconcile(region);
    ServiceDescription description;
    state_.state.read(region, [&](const state::RegionState& r) {
        for (const auto& reference : references) {
            const std::string arn = service_arn(region, target.cluster_name, reference);
            const Service* stored = r.service(arn);
            // The active service wins over a deleted one with the same ARN. Deleted ones are still
            // described, as DRAINING or INACTIVE, while an unknown reference becomes a failure
            // entry and does not end the call.
            if (stored == nullptr) stored = r.deleted_service(arn);
            if (stored == nullptr) {
                description.failures.push_back(Failure{arn, std::string(status::missing)});
            } else {
                description.services.push_back(view(*stored, r));
            }
        }
    });
    return description;
}

std::vector<std::string> Services::list_services(const Region& region,
                                                 std::string_view cluster_reference) {
    const Cluster target = clusters_.cluster(region, cluster_reference);
    reconcile(region);
    return state_.state.read(region, [&](const state::RegionState& r) {
        std::vector<std::string> arns;
        for (const auto& entry : r.services()) {
            // The region's services of all clusters share one table, so they are told apart by
            // cluster ARN. Deleted services are not listed.
            if (entry.second.cluster_arn == target.cluster_arn) arns.push_back(entry.first);
        }
        return arns;
    });
}

void Services::reconcile(const Region& region) {
    passes_.await(region.name(), [&] {
        // Comes first because the steps after it decide on the task statuses held in the state.
        tasks_.refresh(region);
        retire_drained_services(region);
        // Works on copies so that no read of the state is held while tasks are stopped and
        // launched. A copy can go stale during the pass, which is why launch_for checks the
        // service again.
        const auto services = state_.state.read(region, [](const state::RegionState& r) {
            std::vector<Service> copies;
            copies.reserve(r.services().size());
            for (const auto& entry : r.services()) copies.push_back(entry.second);
            return copies;
        });
        for (const auto& copy : services) {
            reconcile_service(region, copy);
            // Follows the stops and launches of the same service, so the balancers are synced
            // against the tasks it has now.
            balancers_.sync_balancers(region, copy);
        }
    });
}

// For a desired count of 2 with one stale task and current tasks b, c and d in ARN order, the
// stale one and d are stopped and nothing is launched. For a desired count of 3 with the stale
// task and b alone, the stale one is stopped and two tasks are launched.
void Services::reconcile_service(const Region& region, const Service& service) {
    const auto tasks = state_.state.read(
        region, [&](const state::RegionState& r) { return desired_running(r, service.marker()); });
    // Stale tasks go first, then the current tasks past the first D: the ones kept are those
    // with the smallest ARNs.
    std::vector<const Task*> stops;
    std::int64_t current = 0;
    for (const auto& task : tasks) {
        if (task.task_definition_arn != service.task_definition) stops.push_back(&task);
    }
    for (const auto& task : tasks) {
        if (task.task_definition_arn != service.task_definition) continue;
        // Surplus tasks are counted too, so current ends above the desired count and the launch
        // loop below does not run. The pointers kept in stops refer to the tasks vector, which
        // must stay unchanged until the stops are asked.
        if (++current > service.desired_count) stops.push_back(&task);
    }
    const std::string reason =
        "Scaling activity initiated by (deployment " + service.marker() + ")";
    for (const Task* task : stops) {
        // A refused stop is passed over; the task is still desired RUNNING, so the next pass picks
        // it again.
        try {
            tasks_.request_stop(region, *task,
                                std::string(models::ecs::stop_code::scheduler_initiated), reason);
        } catch (const AwsError&) {
        }
    }
    for (std::int64_t i = current; i < service.desired_count; ++i) {
        launch_for(region, service);
    }
}

// Checks, launches, then checks again. The launch runs outside any edit, so the service can be
// deleted while it is under way.
void Services::launch_for(const Region& region, const Service& service) {
    struct Found {
        bool active = false;
        std::optional<Cluster> cluster;
        std::optional<TaskDefinition> definition;
    };
    // The service must still be the one the pass copied, in the same edit that finds its
    // cluster: a service deleted (or deleted and created again) since gets no task.
    const auto found = state_.state.read(region, [&](const state::RegionState& r) {
        Found result;
        const Service* stored = r.service(service.service_arn);
        // The ARN alone is not enough: a service created again under the same name has the same
        // ARN but another deployment id.
        result.active = stored != nullptr && stored->deployment_id == service.deployment_id;
        if (!result.active) return result;
        for (const auto& entry : r.clusters()) {
            if (entry.second.cluster_arn == service.cluster_arn) {
                result.cluster = entry.second;
                break;
            }
        }
        try {
            // A definition that cannot be resolved leaves the field empty, which ends in the
            // warning below instead of an error that would stop the pass for the other services.
            result.definition = catalog::resolve(r, service.task_definition);
        } catch (const AwsError&) {
        }
        return result;
    });
    if (!found.active) return;
    if (!found.cluster || !found.definition) {
        spdlog::warn("service {} has no cluster or task definition", service.service_arn);
        return;
    }
    const Task launched =
        tasks_.launch(region, *found.cluster, *found.definition, service_request(service));
    // A deletion between the check and the launch's record found no such task to stop: the
    // launch stops it itself.
    const bool still_active = state_.state.read(region, [&](const state::RegionState& r) {
        const Service* stored = r.service(service.service_arn);
        return stored != nullptr && stored->deployment_id == service.deployment_id;
    });
    if (!still_active) {
        try {
            tasks_.request_stop(region, launched,
                                std::string(models::ecs::stop_code::scheduler_initiated),
                                deleted_reason(service));
        } catch (const AwsError&) {
        }
    }
}

void Services::retire_drained_services(const Region& region) {
    // Holds copies, since the stops are asked after the edit has ended.
    struct Leftover {
        Task task;
        std::string reason;
    };
    const auto leftovers = state_.state.with(region, [](state::RegionState& r) {
        std::vector<Leftover> found;
        std::vector<std::string> drained;
        for (const auto& entry : r.deleted_services()) {
            // Stays true when no live task carries the marker, so a service deleted without tasks
            // is retired by the next pass.
            bool stopped = true;
            for (const auto& arn : r.indexes().live_tasks_started_by(entry.second.marker())) {
                const Task* task = r.task(arn);
                if (task == nullptr) continue;
                // The two statuses are judged apart. A task asked to stop but still running keeps
                // its service DRAINING without a new request; one still desired RUNNING, such as
                // after a refused stop, also becomes a leftover.
                if (task->last_status != status::stopped) stopped = false;
                if (task->desired_status == status::running) {
                    found.push_back(Leftover{*task, deleted_reason(entry.second)});
                }
            }
            if (stopped) drained.push_back(entry.first);
        }
        // Updated only after the walk over the deleted services is done, so the table is not
        // changed while it is being iterated.
        for (const auto& arn : drained) {
            r.update_deleted_service(arn,
                                     [](Service& s) { s.status = std::string(status::inactive); });
        }
        return found;
    });
    // Asked outside the edit above, each on its own: a refused stop leaves the task desired
    // RUNNING, and the next pass finds it again.
    for (const auto& leftover : leftovers) {
        try {
            tasks_.request_stop(region, leftover.task,
                                std::string(models::ecs::stop_code::scheduler_initiated),
                                leftover.reason);
        } catch (const AwsError&) {
        }
    }
}

}  // namespace quoravin::services::ecs::replicas
