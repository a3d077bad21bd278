// The descriptor through which DynamoDB is registered: its name, the rules the gateway applies to
// its calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::dynamodb {

// The name the service is registered under.
inline constexpr std::string_view name = "dynamodb";

// Its largest legal request (a 16 MiB batch written as JSON) fits in 64 MiB; a parsed body can
// then never reach gigabytes.
inline constexpr std::uint64_t body_limit = 67'108'864;

// The descriptor of DynamoDB around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::dynamodb
