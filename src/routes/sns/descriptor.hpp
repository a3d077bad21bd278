// The descriptor through which SNS is registered: its name, the rules the gateway applies to its
// calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include "models/service_descriptor.hpp"

namespace quoravin::routes::sns {

// The descriptor of SNS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::sns
