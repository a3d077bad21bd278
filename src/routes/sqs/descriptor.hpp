// The descriptor through which SQS is registered: its name, the rules the gateway applies to its
// calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::sqs {

// The name the service is registered under.
inline constexpr std::string_view name = "sqs";

// The descriptor of SQS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::sqs
