// Balancers: the load balancers of ECS services: the check of a service's entries against its
// task definition, the attachment to (and detachment from) ELBv2 target groups, and the push of
// its running tasks' targets (balancing.hpp holds what these compute without the service).
// A component of the ECS service, which owns it (one per service, never copied); safe to use from
// any thread. Only `sync_balancers` calls ELBv2 inside an ECS state edit, so where the two locks
// nest the ECS state lock comes first; ELBv2 never calls back into ECS.
#pragma once

#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/ecs/faces.hpp"
#include "services/ecs/shared.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::ecs::balancing {

using models::region::Region;

class Balancers final : public LoadBalancing, engine::Component<Shared> {
  public:
    using Component::Component;

    // LoadBalancing (faces.hpp).
    void validate_balancers(const Region& region,
                            const std::vector<models::ecs::LoadBalancerMapping>& entries,
                            const models::ecs::TaskDefinition& definition) const override;
    void attach_balancers(const Region& region, const models::ecs::Service& service) override;
    void detach_balancers(const Region& region, const models::ecs::Service& service) override;
    void sync_balancers(const Region& region, const models::ecs::Service& service) override;
};

}  // namespace quoravin::services::ecs::balancing
