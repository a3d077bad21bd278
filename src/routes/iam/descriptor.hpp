// The descriptor through which IAM is registered: its name, the rules the gateway applies to its
// calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::iam {

// The name the service is registered under.
inline constexpr std::string_view name = "iam";

// A SAML metadata document of 10,000,000 bytes, each written "%XX" in the query body, is the
// largest call: 32 MiB holds it; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 33'554'432;

// The descriptor of IAM around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::iam
