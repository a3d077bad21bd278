// Ecs: the ECS service object, built once at start and shared by reference counting between the
// JSON endpoint and the scheduler. It owns the in-memory state of every region (EcsState) and
// holds the collaborators that tasks need (containers, image resolution, the background runner)
// and the optional peers (ELBv2, EFS, task credentials, observability), handed over by setters
// at assembly before the object is shared. Safe for concurrent calls once shared: every read and
// change of records is one ECS state edit. Operations throw AwsError; a failed operation leaves
// the state as it was (every check runs before the first change).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ecs/runtime/runtime.hpp"
#include "services/ecs/state/state.hpp"
#include "services/ids/id_source.hpp"
#include "services/images/image_resolution.hpp"

namespace quoravin::clients::containers {
class Containers;
}
namespace quoravin::services::observability {
class Observability;
}
namespace quoravin::services::elbv2 {
class Elbv2;
}
namespace quoravin::services::efs {
class Efs;
}
namespace quoravin::services::ecs::credentials {
class TaskCredentials;
}
namespace quoravin::services::ecs::tasks {
class Passes;
class StartGate;
}  // namespace quoravin::services::ecs::tasks

namespace quoravin::services::ecs::service {

using models::ecs::Cluster;
using models::ecs::ClusterView;
using models::ecs::Failure;
using models::ecs::NewTaskDefinition;
using models::ecs::TaskDefinition;
using models::region::Region;
using models::tag::Tag;

// The cluster name a reference gives: the text after the last "/" of a reference longer than
// three bytes that begins with "arn:" (the whole reference when it has no "/"); any other
// reference is the name itself.
std::string cluster_name(std::string_view reference);

// The view of `cluster` with its counts over the region's tasks and active services.
ClusterView view(const state::RegionState& region, const Cluster& cluster, std::string status);

// Throws "ClusterContainsServicesException" while an active service of the cluster exists, then
// "ClusterContainsTasksException" while one of its tasks is not "STOPPED".
void removable(const state::RegionState& region, const Cluster& cluster);

struct ClusterDescription {
    std::vector<ClusterView> clusters;
    std::vector<Failure> failures;
};

struct TaskDescription {
    std::vector<models::ecs::Task> tasks;
    std::vector<Failure> failures;
};

struct ServiceDescription {
    std::vector<models::ecs::ServiceView> services;
    std::vector<Failure> failures;
};

class Ecs {
  public:
    Ecs(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
        std::shared_ptr<clients::containers::Containers> containers,
        images::ImageResolutionHandle images, background::BackgroundHandle background);
    ~Ecs();
    Ecs(const Ecs&) = delete;
    Ecs& operator=(const Ecs&) = delete;

    // Setters, once each at assembly, before the object is shared; each replaces what an earlier
    // call gave. Observability: every later state edit publishes its task changes there.
    Ecs& with_observability(std::shared_ptr<const observability::Observability> hub);
    Ecs& with_task_credentials(std::shared_ptr<credentials::TaskCredentials> credentials);
    // How task relays run (the default: the shipped relay image, no relay directory root).
    Ecs& with_relay(runtime::RelaySettings relay);
    Ecs& with_alb(std::shared_ptr<elbv2::Elbv2> alb);
    Ecs& with_efs(std::shared_ptr<efs::Efs> efs);
    // Host ports the server itself listens on: a launch whose definition maps one is refused.
    Ecs& with_reserved_ports(std::set<std::uint16_t> ports);

    const std::string& account() const { return account_; }
    // The store itself, for edits that the operations below do not cover (and for tests).
    state::EcsState& state() { return state_; }
    const std::shared_ptr<credentials::TaskCredentials>& task_credentials() const {
        return task_credentials_;
    }
    const std::shared_ptr<elbv2::Elbv2>& alb() const { return alb_; }
    const std::shared_ptr<efs::Efs>& efs() const { return efs_; }
    const runtime::TaskRuntime& task_runtime() const { return runtime_; }

    // Task starts wait while held (launches still record their tasks and answer at once): the
    // assembly holds them until what an earlier process left on the host is gone.
    void hold_starts();
    void release_starts();

    // Clusters.

    // A copy of the cluster the reference names; throws "ClusterNotFoundException".
    Cluster cluster(const Region& region, std::string_view reference) const;
    // The failure entry of a reference that names no cluster.
    Failure missing(const Region& region, std::string_view reference) const;
    // Creates the cluster (name "default" when none is given) or returns the existing one
    // unchanged. Throws "InvalidParameterException" for a bad name.
    ClusterView create_cluster(const Region& region, const std::optional<std::string>& name,
                               std::vector<Tag> tags);
    // One view per found reference and one failure per missing one, in request order; no
    // references describe "default".
    ClusterDescription describe_clusters(const Region& region,
                                         const std::vector<std::string>& references) const;
    // Refreshes the region's tasks, then removes the cluster with its (stopped) tasks and its
    // deleted services; answers its view "INACTIVE". Throws "ClusterNotFoundException",
    // "ClusterContainsServicesException", "ClusterContainsTasksException".
    ClusterView delete_cluster(const Region& region, std::string_view reference);
    // The ARNs of the region's clusters, by name in byte order.
    std::vector<std::string> list_clusters(const Region& region) const;

    // Task definitions.

    // Validates and stores the next revision of the family. Throws "ClientException".
    TaskDefinition register_task_definition(const Region& region, NewTaskDefinition definition);
    // The revision a reference names, whatever its status (a bare family: its highest active
    // revision). Throws "ClientException" "Unable to describe task definition.".
    TaskDefinition describe_task_definition(const Region& region, std::string_view reference) const;
    // Marks the revision "INACTIVE". Throws "InvalidParameterException" for a reference without
    // ":", "ClientException" when it names nothing.
    TaskDefinition deregister_task_definition(const Region& region, std::string_view reference);
    // ARNs of the revisions whose status equals `status`, of the families starting with
    // `family_prefix`: families in byte order, revisions ascending; reversed when `descending`.
    std::vector<std::string> list_task_definitions(
        const Region& region, const std::string& status, bool descending,
        const std::optional<std::string>& family_prefix) const;
    // Families starting with `family_prefix`: "ACTIVE" those with an active revision, "ALL"
    // every one, any other status those without one.
    std::vector<std::string> list_task_definition_families(
        const Region& region, const std::string& status,
        const std::optional<std::string>& family_prefix) const;
    // The "ACTIVE" revision the reference names; throws "ClientException" "TaskDefinition not
    // found." when it names none, "TaskDefinition is inactive." for a deregistered one.
    TaskDefinition active_definition(const Region& region, std::string_view reference) const;

    // Launches `request.count` tasks of the "ACTIVE" revision the request names, each recorded
    // "PROVISIONING" and started in the background. Every check runs before the first task is
    // recorded: "ClusterNotFoundException", "InvalidParameterException" (count outside 1-10, an
    // override naming no container), "ClientException" (definition not found or inactive);
    // then `admit`, when given, sees the revision and may throw to refuse it.
    using Admission = std::function<void(const TaskDefinition&)>;
    TaskDescription run_task(const Region& region, models::ecs::TaskRequest request,
                             const Admission& admit = {});
    // Records one task of the definition in the cluster and submits its start; returns the
    // record. Never fails.
    models::ecs::Task launch(const Region& region, const Cluster& cluster,
                             const TaskDefinition& definition,
                             const models::ecs::TaskRequest& request);

    // One pass over the region's running tasks: observes their containers on the host, records
    // what changed (unless the task changed meanwhile) and starts halting the tasks whose
    // essential container or relay stopped; waits for no halt.
    void refresh(const Region& region);
    // A refresh of the region that began after this call; concurrent callers share one pass,
    // and one pass runs at a time across regions.
    void reconcile(const Region& region);

    // The ARNs of the cluster's tasks that pass the filter, after a reconciliation pass, in ARN
    // order. Throws "ClusterNotFoundException".
    std::vector<std::string> list_tasks(const Region& region,
                                        const models::ecs::TaskFilter& filter);
    // The cluster's tasks each reference names (its last "/"-segment is the task id), after a
    // reconciliation pass; a "MISSING" failure carrying the reference as sent for each that
    // names none. Throws "ClusterNotFoundException".
    TaskDescription describe_tasks(const Region& region, std::string_view cluster,
                                   const std::vector<std::string>& tasks);
    // Requests the stop of a task ("UserInitiated", the reason or "Task stopped by user"); a task
    // already stopping is answered unchanged. Throws "ClusterNotFoundException",
    // "InvalidParameterException" "The referenced task was not found.".
    models::ecs::Task stop_task(const Region& region, std::string_view cluster,
                                std::string_view task, const std::optional<std::string>& reason);
    // Records the stop of the task (desired status "STOPPED", stopping time, code and reason)
    // and, unless its start is still under way, submits its halt. Nothing when the task is gone.
    std::optional<models::ecs::Task> request_stop(const Region& region,
                                                  const models::ecs::Task& task,
                                                  std::string stop_code, std::string reason);

    // Load balancers of services (in balancing/). validate_balancers: nothing for no entries;
    // "InvalidParameterException" for two or more ("Only one load balancer mapping is
    // supported"), without ELBv2 ("ELBv2 is not configured"), for an unknown group ("Resource not
    // found") and when no container of `definition` has the entry's name with a "tcp" mapping of
    // its port ("Load balancer container and TCP port must exist in the task definition").
    // Takes no ECS state lock.
    void validate_balancers(const Region& region,
                            const std::vector<models::ecs::LoadBalancerMapping>& entries,
                            const TaskDefinition& definition) const;
    // Attaches the stored service to the group of each entry; the first ELBv2 error
    // ("TargetGroupNotFound", "ValidationError" "ECS services require an IP target group") is
    // thrown unchanged. Nothing without ELBv2. Takes no ECS state lock.
    void attach_balancers(const Region& region, const models::ecs::Service& service);
    // Detaches the service from the group of each entry, so that its tasks leave at once; a group
    // gone is skipped. Never fails; nothing without ELBv2. Takes no ECS state lock.
    void detach_balancers(const Region& region, const models::ecs::Service& service);
    // In one ECS state edit: when the service (by ARN) is still active, hands each entry's group
    // the targets of its running tasks (ECS state lock, then ELBv2's). Never fails; nothing
    // without ELBv2.
    void sync_balancers(const Region& region, const models::ecs::Service& service);

    // Services (services/ecs/replicas).

    // The ARN a service reference names in the cluster: the reference itself when it begins with
    // "arn:", else "arn:aws:ecs:{region}:{account}:service/{cluster name}/{reference}".
    std::string service_arn(const Region& region, std::string_view cluster_name,
                            std::string_view reference) const;
    // A copy of the active service. Throws "ClusterNotFoundException",
    // "ServiceNotFoundException" "Service not found.".
    models::ecs::Service service(const Region& region, std::string_view cluster,
                                 std::string_view reference) const;
    // The record CreateService stores for the request (a fresh deployment id, the clock's now);
    // no state change.
    models::ecs::Service new_service(const Region& region, const Cluster& cluster,
                                     const std::string& definition_arn,
                                     const models::ecs::NewService& request) const;
    // Stores the service, then awaits a reconciliation pass of the region and answers the
    // service's view. `admit`, when given, sees the resolved revision before anything is stored.
    models::ecs::ServiceView create_service(const Region& region, models::ecs::NewService service,
                                            const Admission& admit = {});
    models::ecs::ServiceView update_service(const Region& region,
                                            const models::ecs::ServiceUpdate& update,
                                            const Admission& admit = {});
    // Moves the service to the deleted ones ("DRAINING", desired count 0), detaches it from its
    // target groups and requests the stop of its tasks; answers the counts from before the stops.
    models::ecs::ServiceView delete_service(const Region& region, std::string_view cluster,
                                            std::string_view service, bool force);
    ServiceDescription describe_services(const Region& region, std::string_view cluster,
                                         const std::vector<std::string>& services);
    std::vector<std::string> list_services(const Region& region, std::string_view cluster);

    // Brings one active service (a copy taken by the pass) to its desired count of current
    // tasks: stops stale and surplus tasks, launches the missing ones.
    void reconcile_service(const Region& region, const models::ecs::Service& service);
    // Launches one task for the service, unless the service was deleted or redeployed since the
    // copy was taken; logs a WARN when its cluster or definition is gone.
    void launch_for(const Region& region, const models::ecs::Service& service);
    // Marks "INACTIVE" each deleted service none of whose tasks is still not "STOPPED", and asks
    // the stop of any of their tasks still desired "RUNNING".
    void retire_drained_services(const Region& region);

  private:
    std::string account_;
    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    std::shared_ptr<clients::containers::Containers> containers_;
    images::ImageResolutionHandle images_;
    background::BackgroundHandle background_;
    state::EcsState state_;
    std::shared_ptr<credentials::TaskCredentials> task_credentials_;
    std::shared_ptr<elbv2::Elbv2> alb_;
    std::shared_ptr<efs::Efs> efs_;
    std::set<std::uint16_t> reserved_ports_;
    runtime::TaskRuntime runtime_;
    std::unique_ptr<tasks::Passes> passes_;
    std::shared_ptr<tasks::StartGate> gate_;
};

}  // namespace quoravin::services::ecs::service
