// The descriptors through which ELBv2 is registered (main/services.cpp): its query API, and the
// balancers' own traffic ("alb") served by the same endpoint; their names, the rules the gateway
// applies to their calls and their endpoint. Pure functions; what they return is shared
// read-only.
#pragma once

#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::elbv2 {

// The name the service is registered under (the signing name of its calls).
inline constexpr std::string_view name = "elasticloadbalancing";

// The name the balancers' traffic is registered under.
inline constexpr std::string_view alb_name = "alb";

// The descriptor of ELBv2 around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

// The descriptor of the balancers' traffic around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor alb_descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::elbv2
