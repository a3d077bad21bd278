#include "services/ecs/balancing/balancing.hpp"

#include "services/ecs/service/ecs.hpp"

namespace quoravin::services::ecs::balancing {

std::vector<models::elbv2::Target> targets(const state::RegionState&, const std::string&,
                                           const models::ecs::LoadBalancerMapping&) {
    return {};
}

}  // namespace quoravin::services::ecs::balancing

namespace quoravin::services::ecs::service {

void Ecs::validate_balancers(const Region&, const std::vector<models::ecs::LoadBalancerMapping>&,
                             const TaskDefinition&) const {}

void Ecs::attach_balancers(const Region&, const models::ecs::Service&) {}

void Ecs::detach_balancers(const Region&, const models::ecs::Service&) {}

void Ecs::sync_balancers(const Region&, const models::ecs::Service&) {}

}  // namespace quoravin::services::ecs::service
