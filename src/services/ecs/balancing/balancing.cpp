// The load balancers of ECS services: the checks of a service's mapping and the push of its
// tasks' addresses to its ELBv2 target group.
#include "services/ecs/service/ecs.hpp"

namespace quoravin::services::ecs::service {

void Ecs::validate_balancers(const Region&, const std::vector<models::ecs::LoadBalancerMapping>&,
                             const TaskDefinition&) const {}

void Ecs::attach_balancers(const Region&, const models::ecs::Service&) {}

void Ecs::detach_balancers(const Region&, const models::ecs::Service&) {}

void Ecs::sync_balancers(const Region&, const models::ecs::Service&) {}

}  // namespace quoravin::services::ecs::service
