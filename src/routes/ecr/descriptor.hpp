// The descriptors through which ECR is registered: "ecr", which its SDK callers sign for, and
// "api.ecr", the name of its API host, served by the same endpoint and naming its operations and
// IAM actions as "ecr". Pure functions; what they return is shared read-only.
#pragma once

#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::ecr {

inline constexpr std::string_view name = "ecr";
inline constexpr std::string_view api_name = "api.ecr";

// The descriptor of ECR around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);
// The same rules under "api.ecr".
models::service::ServiceDescriptor api_descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::ecr
