/*
 * Forwards calls on the ECS facade to the component in charge of each area and adds no logic of
 * its own. The methods are const yet can lead to changes in tasks and services, because the facade
 * reaches its components through pointers to non-const objects.
 */
#include "services/ecs/components.hpp"

#include "services/ecs/clusters/component.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/tasks/component.hpp"

namespace quoravin::services::ecs {

models::ecs::Cluster EcsComponents::cluster(const models::region::Region& region,
                                            std::string_view reference) const {
    return clusters().cluster(region, reference);
}

void EcsComponents::refresh_tasks(const models::region::Region& region) const {
    tasks().refresh(region);
}

void EcsComponents::reconcile_services(const models::region::Region& region) const {
    services().reconcile(region);
}

std::string EcsComponents::service_arn(const models::region::Region& region,
                                       std::string_view cluster_name,
                                       std::string_view reference) const {
    return services().service_arn(region, cluster_name, reference);
}

}  // namespace quoravin::services::ecs
