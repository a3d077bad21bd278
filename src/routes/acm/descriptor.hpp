// The descriptor through which the certificate manager is registered: its name, the rules the
// gateway applies to its calls, how the audit names them, and its endpoint. A pure function;
// what it returns is shared read-only.
#pragma once

#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::acm {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "acm";

// The descriptor of the certificate manager around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::acm
