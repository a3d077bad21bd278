// The descriptor through which ELBv2's query API is registered (main/services.cpp): its name,
// the rules the gateway applies to its calls and its endpoint. A pure function; what it returns
// is shared read-only.
#pragma once

#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::elbv2 {

// The name the service is registered under (the signing name of its calls).
inline constexpr std::string_view name = "elasticloadbalancing";

// The descriptor of ELBv2 around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::elbv2
