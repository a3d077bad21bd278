// Replicas: what ties an ECS service to its tasks. A service's tasks are those whose `startedBy`
// is its marker ("ecs-svc/" + deployment id); the service operations and the reconciliation
// pass of the Services component (component.hpp) keep their number at the service's desired
// count.
#pragma once

#include "models/ecs/records.hpp"
#include "services/ecs/state/state.hpp"

namespace quoravin::services::ecs::replicas {

// The service with its counts over the region's tasks of its marker desired "RUNNING":
// `running_count` those whose last status is "RUNNING", `pending_count` the others.
models::ecs::ServiceView view(models::ecs::Service service, const state::RegionState& region);

// The request one task of the service is launched from: its cluster, definition, launch type and
// network configuration, its marker as `startedBy`, group "service:{name}", count 1.
models::ecs::TaskRequest service_request(const models::ecs::Service& service);

}  // namespace quoravin::services::ecs::replicas
