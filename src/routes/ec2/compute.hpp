// The compute routers of the EC2 query API: `route` answers the compute actions that complete at
// once (describing instances, images, instance types and key pairs, deleting a key pair, and
// stopping, terminating and rebooting instances, whose host work runs as machine jobs),
// `route_async` those that wait on the host (launching and starting instances, whose preflight
// asks LXD; creating and importing key pairs, which run the key tool; console output). Stateless;
// every change and read goes through the Ec2 parts, so both are safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "models/ec2/instance.hpp"

#include "routes/ec2/call.hpp"
#include "services/ec2/ec2.hpp"

namespace quoravin::routes::ec2::compute {

// Nothing for an action that is not one of the router's (matched whole and case-sensitive,
// before any parameter is read).
call::Outcome route(const services::ec2::Ec2& ec2, std::string_view action, const call::Call& call);
// The endpoint asks this one before every other router; it blocks while the host works.
call::Outcome route_async(const services::ec2::Ec2& ec2, std::string_view action,
                          const call::Call& call);

// RunInstances' body: reservationId, ownerId, an empty groupSet, instancesSet.
std::vector<models::xml::XmlNode> reservation_body(
    const models::ec2::instance::Reservation& reservation);
// The body of every instance state change: instancesSet with one item per change, in order.
std::vector<models::xml::XmlNode> changes(
    const std::vector<models::ec2::instance::StateChange>& changes);

}  // namespace quoravin::routes::ec2::compute
