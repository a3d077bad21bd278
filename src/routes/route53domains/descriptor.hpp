// The descriptor through which Route 53 Domains is registered: its name, the rules the gateway
// applies to its calls, how the audit names them, and its endpoint. A pure function; what it
// returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::route53domains {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "route53domains";

// Its calls are small (contacts, name servers, a key of 32 KiB): 1 MiB holds any; a body past
// it is refused from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The descriptor of Route 53 Domains around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::route53domains
