// Ecs: the ECS service object, built once at start and shared by reference counting between the
// JSON endpoint and the scheduler. It owns the in-memory state of every region (EcsState) and
// holds the collaborators that tasks need (containers, image resolution, the background runner)
// and the optional peers (ELBv2, EFS, task credentials, observability), handed over by setters
// at assembly before the object is shared. Safe for concurrent calls once shared: every read and
// change of records is one ECS state edit. Operations throw AwsError; a failed operation leaves
// the state as it was (every check runs before the first change).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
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
    Ecs& with_alb(std::shared_ptr<elbv2::Elbv2> alb);
    Ecs& with_efs(std::shared_ptr<efs::Efs> efs);

    const std::string& account() const { return account_; }
    // The store itself, for edits that the operations below do not cover (and for tests).
    state::EcsState& state() { return state_; }
    const std::shared_ptr<credentials::TaskCredentials>& task_credentials() const {
        return task_credentials_;
    }
    const std::shared_ptr<elbv2::Elbv2>& alb() const { return alb_; }
    const std::shared_ptr<efs::Efs>& efs() const { return efs_; }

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
    // The "ACTIVE" revision the reference names; throws "ClientException" as
    // describe_task_definition does, and for an inactive revision.
    TaskDefinition active_definition(const Region& region, std::string_view reference) const;

    // Observes the region's task containers on the host and starts halting the tasks whose
    // essential container stopped; waits for no halt.
    void refresh(const Region& region);

    // Tasks and services. Until tasks run, each throws "NotImplemented" (501)
    // "{Operation} is not implemented yet".
    TaskDescription run_task(const Region& region, models::ecs::TaskRequest request);
    models::ecs::Task stop_task(const Region& region, std::string_view cluster,
                                std::string_view task, const std::optional<std::string>& reason);
    std::vector<std::string> list_tasks(const Region& region,
                                        const models::ecs::TaskFilter& filter);
    TaskDescription describe_tasks(const Region& region, std::string_view cluster,
                                   const std::vector<std::string>& tasks);
    models::ecs::ServiceView create_service(const Region& region, models::ecs::NewService service);
    models::ecs::ServiceView update_service(const Region& region,
                                            const models::ecs::ServiceUpdate& update);
    models::ecs::ServiceView delete_service(const Region& region, std::string_view cluster,
                                            std::string_view service, bool force);
    ServiceDescription describe_services(const Region& region, std::string_view cluster,
                                         const std::vector<std::string>& services);
    std::vector<std::string> list_services(const Region& region, std::string_view cluster);
    // One pass over the region's tasks and services.
    void reconcile(const Region& region);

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
};

}  // namespace quoravin::services::ecs::service
