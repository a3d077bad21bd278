// The descriptor through which CloudWatch Logs is registered: its name, the rules the gateway
// applies to its calls, its IAM actions, how the audit names its calls, and its endpoint. A pure
// function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::logs {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "logs";

// PutLogEvents takes 1 MiB of events, whose messages JSON writes with escapes of up to six
// bytes a character: 8 MiB holds it; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 8'388'608;

// The descriptor of CloudWatch Logs around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::logs
