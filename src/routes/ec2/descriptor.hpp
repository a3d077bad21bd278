// The one descriptor by which EC2's query API is registered (main/services.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::ec2 {

inline constexpr std::string_view name = "ec2";

// Its calls are small (user data of 16 KB and UEFI data of 64,000 characters the largest
// members, written "%XX"): 1 MiB holds any; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::ec2
