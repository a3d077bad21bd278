// EcsComponents: what the request layer and the assembly reach of the ECS service: the state the
// components share (Shared, shared.hpp) and one component per area (clusters, task definitions,
// tasks, services, load balancers). The service (`Ecs`, service/ecs.hpp) owns it and everything it
// names; code that serves or reads ECS takes it instead of the service and includes the headers
// of the components it calls. No component includes it: each is handed the shared state and the
// faces of the others it calls (faces.hpp) when the service builds it. Safe to use from any
// thread once the service is assembled: its collaborators are fixed by then and the state guards
// itself.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "services/ecs/faces.hpp"
#include "services/ecs/shared.hpp"

namespace quoravin::services::ecs {

namespace clusters {
class Clusters;
}
namespace catalog {
class TaskDefinitions;
}
namespace tasks {
class Tasks;
}
namespace replicas {
class Services;
}
namespace balancing {
class Balancers;
}

class EcsComponents {
  public:
    EcsComponents(const EcsComponents&) = delete;
    EcsComponents& operator=(const EcsComponents&) = delete;

    const std::string& account() const { return shared_.account; }
    const ids::IdSourceHandle& ids() const { return shared_.ids; }
    const clock::ClockHandle& clock() const { return shared_.clock; }
    const background::BackgroundHandle& background() const { return shared_.background; }
    // The store itself, for edits that the components do not cover (and for tests).
    state::EcsState& state() { return shared_.state; }
    const state::EcsState& state() const { return shared_.state; }
    // How tasks start, are observed and halt on the host (a handle: copies share everything).
    const runtime::TaskRuntime& task_runtime() const { return shared_.runtime; }

    // Set once at assembly; empty until then (no ELBv2, no EFS, no credential table).
    const std::shared_ptr<credentials::TaskCredentials>& task_credentials() const {
        return shared_.task_credentials;
    }
    const std::shared_ptr<invocation::ServiceTargets>& alb() const { return shared_.alb; }
    const std::shared_ptr<const invocation::FileSystemMounts>& efs() const { return shared_.efs; }
    // Host ports the server itself listens on.
    const std::set<std::uint16_t>& reserved_ports() const { return shared_.reserved_ports; }
    // Host ports database instances hold (none until RDS hands its own over).
    const invocation::DatabasePorts& database_ports() const { return *shared_.database_ports; }

    // The components, one per area. Each lives as long as the service; their state is the
    // shared state above, so a component reached through a const reference is the same object.
    clusters::Clusters& clusters() const { return *components_.clusters; }
    catalog::TaskDefinitions& definitions() const { return *components_.definitions; }
    tasks::Tasks& tasks() const { return *components_.tasks; }
    replicas::Services& services() const { return *components_.services; }
    balancing::Balancers& balancers() const { return *components_.balancers; }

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

    Shared shared_;
    Components components_;
};

}  // namespace quoravin::services::ecs
