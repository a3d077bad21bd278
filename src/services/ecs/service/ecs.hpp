// Ecs: the ECS service object, built once at start and shared by reference counting between the
// JSON endpoint and the scheduler. It owns the in-memory state of every region (EcsState), the
// collaborators that tasks need (containers, image resolution, the background runner) and the
// optional peers (ELBv2, EFS, task credentials, observability), handed over by setters at
// assembly before the object is shared, and one component per area, which it builds over that
// state, wires to one another through their faces (faces.hpp) and hands out as EcsComponents
// (components.hpp). Only the assembly and the code that builds a whole service
// (tests, benchmarks) include this header; the rest takes EcsComponents. Safe for concurrent
// calls once shared: every read and change of records is one ECS state edit. Operations throw
// AwsError; a failed operation leaves the state as it was (every check runs before the first
// change).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "services/ecs/components.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::ecs::service {

using models::ecs::Cluster;
using models::ecs::ClusterView;
using models::ecs::Failure;
using models::ecs::NewTaskDefinition;
using models::ecs::TaskDefinition;
using models::region::Region;
using models::tag::Tag;

class Ecs : public EcsComponents {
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
    Ecs& with_alb(std::shared_ptr<invocation::ServiceTargets> alb);
    Ecs& with_efs(std::shared_ptr<const invocation::FileSystemMounts> efs);
    // What an execution role, or the launcher of a task whose definition has none, may do, and
    // which images are the account's, asked before a task pulls one of them or writes awslogs
    // output (runtime::ExecutionAccess); no checks: both go ahead.
    Ecs& with_execution_access(runtime::ExecutionAccess access);
    // Where the execution access reads registry credentials (Secrets Manager, built after ECS);
    // kept across a later with_execution_access.
    Ecs& with_registry_secrets(std::shared_ptr<invocation::SecretValues> secrets);
    // Host ports the server itself listens on: a launch whose definition maps one is refused.
    Ecs& with_reserved_ports(std::set<std::uint16_t> ports);
    // Host ports database instances hold: a launch whose definition maps one is refused as a
    // reserved port is, and a start that bound one lets it go and fails.
    Ecs& with_database_ports(std::shared_ptr<const invocation::DatabasePorts> ports);

    // Task starts wait while held (launches still record their tasks and answer at once): the
    // assembly holds them until what an earlier process left on the host is gone.
    void hold_starts();
    void release_starts();
    // Told by the assembly's leftovers pass: `clear` when it removed all an earlier process left
    // (TaskRuntime::host_cleared).
    void host_cleared(bool clear);
    // The end of serving. Everything is in memory, so no task outlives the process: no start
    // begins any more, and the containers and relays of this process go within `deadline`
    // (TaskRuntime::stop); what a start still under way runs after that is left to the next
    // start's leftovers pass. The records are not changed.
    void stop(std::chrono::milliseconds deadline);

  private:
    // Built in this order, each handed the faces of those before it; the tasks then get the
    // clusters and the services, which need them in turn.
    const std::unique_ptr<catalog::TaskDefinitions> definitions_;
    const std::unique_ptr<balancing::Balancers> balancers_;
    const std::unique_ptr<tasks::Tasks> tasks_;
    const std::unique_ptr<clusters::Clusters> clusters_;
    const std::unique_ptr<replicas::Services> services_;
};

}  // namespace quoravin::services::ecs::service
