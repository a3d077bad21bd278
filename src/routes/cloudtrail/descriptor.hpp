// The descriptor through which CloudTrail is registered: its name, the rules the gateway applies to
// its calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::cloudtrail {

// The name the service is registered under.
inline constexpr std::string_view name = "cloudtrail";

// Its calls are small (trail settings, selectors, lookups): 1 MiB holds any; a body past it is
// refused from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The descriptor of CloudTrail around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::cloudtrail
