// The descriptor through which RDS is registered (main/services.cpp): its name, the rules the
// gateway applies to its calls, how the audit names them, its IAM rows and its endpoint. A pure
// function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::rds {

// The name the service is registered under (the signing name of its calls).
inline constexpr std::string_view name = "rds";

// Its calls are small (a custom engine manifest of 51,000 characters the largest member,
// written "%XX"): 1 MiB holds any; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The descriptor of RDS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::rds
