// Tasks: the tasks of ECS: RunTask and the launch of one task, the refresh of running tasks
// against the host, ListTasks, DescribeTasks, StopTask and the stop request that every stop
// decision goes through.
// A component of the ECS service, which owns it (one per service, never copied); safe to use from
// any thread: its state is the ECS state's, reached through its edits, and its starts and halts
// run on the background runner.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/ecs/faces.hpp"
#include "services/ecs/shared.hpp"
#include "services/ecs/tasks/passes.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::ecs::tasks {

using models::ecs::Cluster;
using models::ecs::Failure;
using models::ecs::TaskDefinition;
using models::region::Region;

struct TaskDescription {
    std::vector<models::ecs::Task> tasks;
    std::vector<Failure> failures;
};

class Tasks final : public TaskControl, engine::Component<Shared> {
  public:
    // `definitions` gives the revision a launch runs, `balancers` takes a stopping service task
    // out of its target groups.
    Tasks(Shared& shared, const ActiveDefinitions& definitions, LoadBalancing& balancers)
        : Component(shared), definitions_(definitions), balancers_(balancers) {}
    // The clusters the operations name and the services ListTasks and DescribeTasks reconcile
    // first: set once by the owner right after it built them (they need this component in
    // turn), before the service is shared.
    void wire(const ClusterLookup& clusters, ServiceLookup& services) {
        clusters_ = &clusters;
        services_ = &services;
    }
    // Holds task starts at assembly and refuses them once the server stops.
    StartGate& gate() const { return *gate_; }

    // Launches `request.count` tasks of the "ACTIVE" revision the request names, each recorded
    // "PROVISIONING" and started in the background. Every check runs before the first task is
    // recorded: "ClusterNotFoundException", "InvalidParameterException" (count outside 1-10, an
    // override naming no container), "ClientException" (definition not found or inactive);
    // then `admit`, when given, sees the revision and may throw to refuse it.
    TaskDescription run_task(const Region& region, models::ecs::TaskRequest request,
                             const Admission& admit = {});
    // TaskControl (faces.hpp).
    models::ecs::Task launch(const Region& region, const Cluster& cluster,
                             const TaskDefinition& definition,
                             const models::ecs::TaskRequest& request) override;
    void refresh(const Region& region) override;
    std::optional<models::ecs::Task> request_stop(const Region& region,
                                                  const models::ecs::Task& task,
                                                  std::string stop_code,
                                                  std::string reason) override;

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

  private:
    const ActiveDefinitions& definitions_;
    LoadBalancing& balancers_;
    const ClusterLookup* clusters_ = nullptr;
    ServiceLookup* services_ = nullptr;
    const std::shared_ptr<StartGate> gate_ = std::make_shared<StartGate>();
};

}  // namespace quoravin::services::ecs::tasks
