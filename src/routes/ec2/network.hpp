// The network router of the EC2 query API: VPCs and their attributes, subnets, internet
// gateways, route tables with their routes and associations, and the network interfaces EC2
// never has. Stateless; every change and read goes through the Ec2 parts, so it is safe from
// any thread.
#pragma once

#include <string_view>

#include "routes/ec2/call.hpp"
#include "services/ec2/ec2.hpp"

namespace quoravin::routes::ec2::network {

// The twenty-two network actions; nothing for any other action (matched whole and
// case-sensitive, before any parameter is read).
call::Outcome route(const services::ec2::Ec2& ec2, std::string_view action, const call::Call& call);

}  // namespace quoravin::routes::ec2::network
