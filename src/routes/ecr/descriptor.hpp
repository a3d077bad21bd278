// The descriptors through which ECR is registered: "ecr", which its SDK callers sign for, and
// "api.ecr", the name of its API host, served by the same endpoint and naming its operations and
// IAM actions as "ecr". Pure functions; what they return is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::ecr {

inline constexpr std::string_view name = "ecr";
inline constexpr std::string_view api_name = "api.ecr";

// PutImage's manifest of 4 MiB in JSON, where an escape takes six bytes a character, and a
// 20 MiB layer part base64 in JSON are the largest calls: 28 MiB holds either. Image pushes go to
// the registry's port, not here. A body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 29'360'128;

// The descriptor of ECR around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);
// The same rules under "api.ecr".
models::service::ServiceDescriptor api_descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::ecr
