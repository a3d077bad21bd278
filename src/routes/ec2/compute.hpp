// The compute routers of the EC2 query API: `route` answers the compute actions that complete at
// once (for now DescribeKeyPairs and DeleteKeyPair), `route_async` those that wait on the host
// (for now CreateKeyPair and ImportKeyPair, which run the key tool). Stateless; every change and
// read goes through the Ec2 parts, so both are safe from any thread.
#pragma once

#include <string_view>

#include "routes/ec2/call.hpp"
#include "services/ec2/ec2.hpp"

namespace quoravin::routes::ec2::compute {

// Nothing for an action that is not one of the router's (matched whole and case-sensitive,
// before any parameter is read).
call::Outcome route(const services::ec2::Ec2& ec2, std::string_view action, const call::Call& call);
// The endpoint asks this one before every other router; it blocks while the host works.
call::Outcome route_async(const services::ec2::Ec2& ec2, std::string_view action,
                          const call::Call& call);

}  // namespace quoravin::routes::ec2::compute
