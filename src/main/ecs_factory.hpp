// The factory of ECS, in the one shape of main/factory.hpp, registered in main/services.cpp after
// ECR, whose image resolution its tasks use, and ELBv2, whose target groups its services use.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Clusters, task definitions, tasks and services in memory only, over the container engine (its
// task containers' output captured for CloudWatch Logs) and ECR's image resolution; task relays
// run `ecs.relay_image` as the server's user over {data dir}/ecs/relay; task state changes reach
// the observability hub. The task containers, relays and relay directories an earlier process
// of the same data directory left are removed in the background before any task starts. Takes
// ECR's image resolution; keeps services::ecs::service::Ecs and its endpoint. Throws Failure
// when ECR is not built yet.
BuiltService ecs(Build& build);

}  // namespace quoravin
