// EcsComponents: what the parts of the ECS service share: the account, the identifier source,
// the clock, the background runner, the in-memory state of every region (EcsState), the task
// runtime, the coordination of refresh passes and task starts, the collaborators the assembly
// sets once (task credentials, ELBv2, EFS, the server's own ports, the ports databases hold), and
// one component per area
// (clusters, task definitions, tasks, services, load balancers). The service (`Ecs`,
// service/ecs.hpp) owns it and everything it names; code that serves or reads ECS takes it
// instead of the service and includes the headers of the components it calls. Safe to use from
// any thread once the service is assembled: its collaborators are fixed by then and the state
// guards itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "models/ecs/records.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ecs/runtime/runtime.hpp"
#include "services/ecs/state/state.hpp"
#include "services/ids/id_source.hpp"
#include "services/images/image_resolution.hpp"
#include "services/invocation/database_ports.hpp"
#include "services/invocation/file_system_mounts.hpp"
#include "services/invocation/service_targets.hpp"

namespace quoravin::clients::containers {
class Containers;
}

namespace quoravin::services::ecs {

namespace credentials {
class TaskCredentials;
}
namespace clusters {
class Clusters;
}
namespace catalog {
class TaskDefinitions;
}
namespace tasks {
class Tasks;
class Passes;
class StartGate;
}  // namespace tasks
namespace replicas {
class Services;
}
namespace balancing {
class Balancers;
}

// The check a launch makes on the revision it resolved, before anything is recorded: it may
// throw to refuse it. Empty: every revision is admitted.
using Admission = std::function<void(const models::ecs::TaskDefinition&)>;

class EcsComponents {
  public:
    EcsComponents(const EcsComponents&) = delete;
    EcsComponents& operator=(const EcsComponents&) = delete;

    const std::string& account() const { return account_; }
    const ids::IdSourceHandle& ids() const { return ids_; }
    const clock::ClockHandle& clock() const { return clock_; }
    const background::BackgroundHandle& background() const { return background_; }
    // The store itself, for edits that the components do not cover (and for tests).
    state::EcsState& state() { return state_; }
    const state::EcsState& state() const { return state_; }
    // How tasks start, are observed and halt on the host (a handle: copies share everything).
    const runtime::TaskRuntime& task_runtime() const { return runtime_; }
    // One refresh pass at a time, shared by the callers that wait for it.
    tasks::Passes& passes() const { return *passes_; }
    // Holds task starts at assembly and refuses them once the server stops.
    const std::shared_ptr<tasks::StartGate>& gate() const { return gate_; }

    // Set once at assembly; empty until then (no ELBv2, no EFS, no credential table).
    const std::shared_ptr<credentials::TaskCredentials>& task_credentials() const {
        return task_credentials_;
    }
    const std::shared_ptr<invocation::ServiceTargets>& alb() const { return alb_; }
    const std::shared_ptr<const invocation::FileSystemMounts>& efs() const { return efs_; }
    // Host ports the server itself listens on.
    const std::set<std::uint16_t>& reserved_ports() const { return reserved_ports_; }
    // Host ports database instances hold (none until RDS hands its own over).
    const invocation::DatabasePorts& database_ports() const { return *database_ports_; }

    // The components, one per area. Each lives as long as the service; their state is the
    // parts above, so a component reached through a const reference is the same object.
    clusters::Clusters& clusters() const { return *components_.clusters; }
    catalog::TaskDefinitions& definitions() const { return *components_.definitions; }
    tasks::Tasks& tasks() const { return *components_.tasks; }
    replicas::Services& services() const { return *components_.services; }
    balancing::Balancers& balancers() const { return *components_.balancers; }

    // What the components ask of one another, answered by the component of that area (so that
    // none of their folders includes another's that includes it back).
    // The cluster a reference names (clusters); throws "ClusterNotFoundException".
    models::ecs::Cluster cluster(const models::region::Region& region,
                                 std::string_view reference) const;
    // One refresh of the region's tasks (tasks).
    void refresh_tasks(const models::region::Region& region) const;
    // The services brought in step with their tasks (services).
    void reconcile_services(const models::region::Region& region) const;
    // The ARN a service reference names in the cluster (services).
    std::string service_arn(const models::region::Region& region, std::string_view cluster_name,
                            std::string_view reference) const;

  protected:
    // The components the owner made, which live as long as it does.
    struct Components {
        clusters::Clusters* clusters = nullptr;
        catalog::TaskDefinitions* definitions = nullptr;
        tasks::Tasks* tasks = nullptr;
        replicas::Services* services = nullptr;
        balancing::Balancers* balancers = nullptr;
    };

    EcsComponents(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
                  std::shared_ptr<clients::containers::Containers> containers,
                  images::ImageResolutionHandle images, background::BackgroundHandle background);
    ~EcsComponents();

    const std::string account_;
    const ids::IdSourceHandle ids_;
    const clock::ClockHandle clock_;
    const std::shared_ptr<clients::containers::Containers> containers_;
    const images::ImageResolutionHandle images_;
    const background::BackgroundHandle background_;
    state::EcsState state_;
    runtime::TaskRuntime runtime_;
    const std::unique_ptr<tasks::Passes> passes_;
    const std::shared_ptr<tasks::StartGate> gate_;
    std::shared_ptr<credentials::TaskCredentials> task_credentials_;
    std::shared_ptr<invocation::ServiceTargets> alb_;
    std::shared_ptr<const invocation::FileSystemMounts> efs_;
    runtime::RoleCheck role_check_;
    std::optional<runtime::LocalRegistry> registry_;
    std::set<std::uint16_t> reserved_ports_;
    std::shared_ptr<const invocation::DatabasePorts> database_ports_ =
        std::make_shared<invocation::NoDatabasePorts>();
    Components components_;
};

}  // namespace quoravin::services::ecs
