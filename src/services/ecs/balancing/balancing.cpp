// The load balancer operations of ECS. Validation, attachment and detachment call ELBv2 while no
// ECS state lock is held; the target push calls it inside the ECS state edit, so where the two
// locks nest the ECS state lock comes first. ELBv2 never calls back into ECS.
#include "services/ecs/balancing/balancing.hpp"

#include <algorithm>

#include "models/error.hpp"
#include "services/ecs/balancing/component.hpp"

namespace quoravin::services::ecs::balancing {

namespace status = models::ecs::status;

AwsError refused(std::string message) {
    return AwsError("InvalidParameterException", std::move(message), 400);
}

// Starts from the index of live tasks by marker, then filters by task status, container and
// binding. Whatever fails a filter is skipped silently, so the result may be empty.
std::vector<models::elbv2::Target> targets(const state::RegionState& region,
                                           const std::string& marker,
                                           const models::ecs::LoadBalancerMapping& entry) {
    std::vector<models::elbv2::Target> found;
    for (const auto& arn : region.indexes().live_tasks_started_by(marker)) {
        const auto* task = region.task(arn);
        // Both statuses count: a task asked to stop can still be last "RUNNING", and the desired
        // status takes it out of the targets before its containers have ended.
        if (task == nullptr || task->desired_status != status::running ||
            task->last_status != status::running) {
            continue;
        }
        for (const auto& container : task->containers) {
            if (container.name != entry.container_name ||
                container.last_status != status::running) {
                continue;
            }
            // The first match is taken, so a container gives at most one target. Host port 0 is no
            // usable port, and such a binding is passed over.
            const auto binding =
                std::find_if(container.network_bindings.begin(), container.network_bindings.end(),
                             [&](const models::ecs::NetworkBinding& b) {
                                 return b.container_port == entry.container_port &&
                                        b.protocol == "tcp" && b.host_port != 0;
                             });
            if (binding == container.network_bindings.end()) continue;
            found.push_back({std::string(target_address), binding->host_port});
        }
    }
    return found;
}

void Balancers::validate_balancers(const Region& region,
                                   const std::vector<models::ecs::LoadBalancerMapping>& entries,
                                   const models::ecs::TaskDefinition& definition) const {
    // Comes before the ELBv2 check, so a service without load balancers is accepted even where
    // ELBv2 is not configured.
    if (entries.empty()) return;
    if (entries.size() > 1) throw refused("Only one load balancer mapping is supported");
    const auto& alb = state_.alb;
    if (!alb) throw refused("ELBv2 is not configured");
    const auto& entry = entries.front();
    try {
        alb->validate_group(region, entry.target_group_arn);
    } catch (const AwsError& error) {
        // Keeps ELBv2's message but replaces its error code, so the caller sees
        // InvalidParameterException whatever ELBv2 threw.
        throw refused(error.message);
    }
    // A lasting empty list lets the reference below bind without a copy; a definition that holds
    // no request is then treated as one without containers and refused.
    static const std::vector<models::ecs::ContainerDefinition> none;
    const auto& containers =
        definition.definition ? definition.definition->container_definitions : none;
    // Name and port must match within one container, but names may repeat: if the first "app" maps
    // 8080 over udp and a second maps 8080 over tcp, the entry passes.
    const bool found = std::any_of(containers.begin(), containers.end(), [&](const auto& c) {
        return c.name == entry.container_name &&
               std::any_of(c.port_mappings.begin(), c.port_mappings.end(), [&](const auto& m) {
                   return m.container_port == entry.container_port && m.protocol == "tcp";
               });
    });
    if (!found) {
        throw refused("Load balancer container and TCP port must exist in the task definition");
    }
}

// An ELBv2 refusal leaves here unchanged, unlike in validate_balancers, so a group that has gone
// since validation surfaces under ELBv2's own code.
void Balancers::attach_balancers(const Region& region, const models::ecs::Service& service) {
    const auto& alb = state_.alb;
    if (!alb) return;
    for (const auto& entry : service.load_balancers) {
        alb->attach_service(region, entry.target_group_arn, service.service_arn);
    }
}

void Balancers::detach_balancers(const Region& region, const models::ecs::Service& service) {
    const auto& alb = state_.alb;
    if (!alb) return;
    for (const auto& entry : service.load_balancers) {
        alb->detach_service(region, entry.target_group_arn, service.service_arn);
    }
}

// Only the ARN of `service` is used; the marker and the entries come from the stored record, so a
// stale copy does no harm and an unstored service pushes nothing.
void Balancers::sync_balancers(const Region& region, const models::ecs::Service& service) {
    const auto& alb = state_.alb;
    if (!alb) return;
    state_.state.read(region, [&](const state::RegionState& r) {
        const auto* stored = r.service(service.service_arn);
        if (stored == nullptr) return;
        const auto tasks = stored->marker();
        for (const auto& entry : stored->load_balancers) {
            // The push runs inside the read, so the list matches the state it was computed from.
            // It is the full list for the entry, and is pushed even when empty.
            alb->sync_service(region, entry.target_group_arn, stored->service_arn,
                              targets(r, tasks, entry));
        }
    });
}

}  // namespace quoravin::services::ecs::balancing
