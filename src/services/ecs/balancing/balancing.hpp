// Load balancers of ECS services: the check of a service's load balancer entry against its task
// definition, its attachment to (and detachment from) an ELBv2 "ip" target group, and the push of
// the addresses its running tasks are served on. The Balancers component (component.hpp) does
// the operations; this header holds what they compute without the service object.
//
// A task's container is reached on this host through the port its relay publishes for the
// container's port: the target of a container is (127.0.0.1, the host port of its binding for
// the entry's container port), so every replica of one definition is a target of its own.
#pragma once

#include <string>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/elbv2/records.hpp"
#include "models/error.hpp"
#include "services/ecs/state/state.hpp"

namespace quoravin::services::ecs::balancing {

// The address every task target is reached on.
inline constexpr std::string_view target_address = "127.0.0.1";

// "InvalidParameterException" with the message (400): how a service's entries are refused.
AwsError refused(std::string message);

// The targets the tasks of `marker` give for `entry`, in task ARN order then container order:
// one per container of a task desired and last "RUNNING" whose name is the entry's container,
// whose last status is "RUNNING" and which has a "tcp" binding of the entry's container port.
std::vector<models::elbv2::Target> targets(const state::RegionState& region,
                                           const std::string& marker,
                                           const models::ecs::LoadBalancerMapping& entry);

}  // namespace quoravin::services::ecs::balancing
