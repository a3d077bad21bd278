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

namespace quoravin::services::ecs {
class EcsComponents;
}

namespace quoravin::services::ecs::balancing {

using models::region::Region;

class Balancers {
  public:
    explicit Balancers(EcsComponents& ecs) : ecs_(ecs) {}
    Balancers(const Balancers&) = delete;
    Balancers& operator=(const Balancers&) = delete;

    // Nothing for no entries; "InvalidParameterException" for two or more ("Only one load
    // balancer mapping is supported"), without ELBv2 ("ELBv2 is not configured"), for an unknown
    // group ("Resource not found") and when no container of `definition` has the entry's name
    // with a "tcp" mapping of its port ("Load balancer container and TCP port must exist in the
    // task definition"). Takes no ECS state lock.
    void validate_balancers(const Region& region,
                            const std::vector<models::ecs::LoadBalancerMapping>& entries,
                            const models::ecs::TaskDefinition& definition) const;
    // Attaches the stored service to the group of each entry; the first ELBv2 error
    // ("TargetGroupNotFound", "ValidationError" "ECS services require an IP target group") is
    // thrown unchanged. Nothing without ELBv2. Takes no ECS state lock.
    void attach_balancers(const Region& region, const models::ecs::Service& service);
    // Detaches the service from the group of each entry, so that its tasks leave at once; a group
    // gone is skipped. Never fails; nothing without ELBv2. Takes no ECS state lock.
    void detach_balancers(const Region& region, const models::ecs::Service& service);
    // In one ECS state edit: when the service (by ARN) is still active, hands each entry's group
    // the targets of its running tasks (ECS state lock, then ELBv2's). Never fails; nothing
    // without ELBv2.
    void sync_balancers(const Region& region, const models::ecs::Service& service);

  private:
    EcsComponents& ecs_;
};

}  // namespace quoravin::services::ecs::balancing
