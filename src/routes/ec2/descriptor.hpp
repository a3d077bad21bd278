// The one descriptor by which EC2's query API is registered (main/services.cpp).
#pragma once

#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::ec2 {

inline constexpr std::string_view name = "ec2";

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::ec2
