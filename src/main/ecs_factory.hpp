// The factory of ECS, in the one shape of main/factory.hpp, registered in main/services.cpp after
// ECR, whose image resolution its tasks use.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Clusters, task definitions, tasks and services in memory only, over the container engine (its
// task containers' output captured for CloudWatch Logs) and ECR's image resolution; task state
// changes reach the observability hub. Takes ECR's image resolution; keeps
// services::ecs::service::Ecs and its endpoint. Throws Failure when ECR is not built yet.
BuiltService ecs(Build& build);

}  // namespace quoravin
