// The descriptor through which STS is registered: its name, the rules the gateway applies to its
// calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::sts {

// The name the service is registered under.
inline constexpr std::string_view name = "sts";

// A SAML assertion of 100,000 characters written "%XX" is the largest member: 1 MiB holds any
// call; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The descriptor of STS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::sts
