// The descriptor through which Lambda is registered: its name, the rules the gateway applies to its
// calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::lambda {

// The name the service is registered under.
inline constexpr std::string_view name = "lambda";

// CreateFunction, UpdateFunctionCode and PublishLayerVersion take a zip of 50 MB base64 in JSON
// (the endpoint answers its own 413 past 69,905,067 bytes); 72 MiB leaves that answer room.
// A body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 75'497'472;

// The descriptor of Lambda around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::lambda
