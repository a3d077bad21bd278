// Shared: the state the components of the ECS service sit over (engine::Component<Shared>): the
// account, the identifier source, the clock, the background runner, the in-memory state of every
// region (EcsState), the task runtime, and the collaborators the assembly sets once (task
// credentials, ELBv2, EFS, the server's own ports, the ports databases hold). The service (`Ecs`,
// service/ecs.hpp) owns it and fills its collaborators before it is shared; from then on they
// are only read, and the state guards itself, so it is safe to use from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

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

struct Shared {
    Shared(std::string account_id, ids::IdSourceHandle id_source, clock::ClockHandle clock_handle,
           std::shared_ptr<clients::containers::Containers> host_containers,
           images::ImageResolutionHandle image_resolution,
           background::BackgroundHandle background_runner)
        : account(std::move(account_id)),
          ids(std::move(id_source)),
          clock(std::move(clock_handle)),
          containers(std::move(host_containers)),
          images(std::move(image_resolution)),
          background(std::move(background_runner)),
          state(clock),
          runtime(containers, images, state, clock, runtime::RelaySettings{}) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const std::string account;
    const ids::IdSourceHandle ids;
    const clock::ClockHandle clock;
    const std::shared_ptr<clients::containers::Containers> containers;
    const images::ImageResolutionHandle images;
    const background::BackgroundHandle background;
    state::EcsState state;
    // How tasks start, are observed and halt on the host (a handle: copies share everything).
    runtime::TaskRuntime runtime;

    // Set once at assembly; empty until then (no ELBv2, no EFS, no credential table).
    std::shared_ptr<credentials::TaskCredentials> task_credentials;
    std::shared_ptr<invocation::ServiceTargets> alb;
    std::shared_ptr<const invocation::FileSystemMounts> efs;
    runtime::ExecutionAccess execution;
    // Host ports the server itself listens on.
    std::set<std::uint16_t> reserved_ports;
    // Host ports database instances hold (none until RDS hands its own over).
    std::shared_ptr<const invocation::DatabasePorts> database_ports =
        std::make_shared<invocation::NoDatabasePorts>();
};

}  // namespace quoravin::services::ecs
