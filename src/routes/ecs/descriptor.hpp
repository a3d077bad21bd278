// The descriptor through which ECS is registered: JSON 1.1 calls whose "x-amz-target" carries
// `target_prefix` before the operation. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::ecs {

inline constexpr std::string_view name = "ecs";
// What "x-amz-target" carries before the operation's name (case-sensitive).
inline constexpr std::string_view target_prefix = "AmazonEC2ContainerServiceV20141113.";

// A task definition takes at most 64 KiB; the endpoint answers a longer one, unparsed, with
// ECS's own ClientException and its length, and its other calls are smaller. 16 MiB leaves that
// answer room; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 16'777'216;

// The descriptor of ECS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::ecs
