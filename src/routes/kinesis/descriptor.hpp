// The descriptor through which Kinesis Data Streams is registered: its name, the rules the
// gateway applies to its calls, how the audit names them, and its endpoint. A pure function;
// what it returns is shared read-only.
#pragma once

#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::kinesis {

// The name the service is registered under, which its callers sign for.
inline constexpr std::string_view name = "kinesis";

// The descriptor of Kinesis around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::kinesis
