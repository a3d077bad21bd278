// The descriptor through which Step Functions is registered: its name, the rules the gateway
// applies to its calls, its IAM actions, how the audit names its calls, and its endpoint. A pure
// function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::states {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "states";

// A definition of 1,048,576 characters, each a six-byte JSON escape at worst, with a TestState
// input of 256 KiB likewise: 8 MiB holds the largest call; a body past it is refused from its
// length.
inline constexpr std::uint64_t body_limit = 8'388'608;

// The descriptor of Step Functions around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::states
