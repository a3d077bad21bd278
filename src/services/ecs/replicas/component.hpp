// Services: the services of ECS: CreateService, UpdateService, DeleteService, DescribeServices,
// ListServices, and the region's reconciliation pass that keeps every active service at its
// desired count of current tasks and retires deleted services once their tasks stopped
// (replicas.hpp holds what ties a service to its tasks).
// A component of the ECS service, which owns it (one per service, never copied); safe to use from
// any thread: its state is the ECS state's, reached through its edits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/ecs/faces.hpp"
#include "services/ecs/shared.hpp"
#include "services/ecs/tasks/passes.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::ecs::replicas {

using models::ecs::Cluster;
using models::ecs::Failure;
using models::region::Region;

struct ServiceDescription {
    std::vector<models::ecs::ServiceView> services;
    std::vector<Failure> failures;
};

class Services final : public ServiceLookup, engine::Component<Shared> {
  public:
    Services(Shared& shared, const ClusterLookup& clusters, const ActiveDefinitions& definitions,
             LoadBalancing& balancers, TaskControl& tasks)
        : Component(shared),
          clusters_(clusters),
          definitions_(definitions),
          balancers_(balancers),
          tasks_(tasks) {}

    // ServiceLookup (faces.hpp).
    std::string service_arn(const Region& region, std::string_view cluster_name,
                            std::string_view reference) const override;
    void reconcile(const Region& region) override;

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
    const ClusterLookup& clusters_;
    const ActiveDefinitions& definitions_;
    LoadBalancing& balancers_;
    TaskControl& tasks_;
    // One reconciliation pass at a time, shared by the callers that wait for it.
    tasks::Passes passes_;
};

}  // namespace quoravin::services::ecs::replicas
