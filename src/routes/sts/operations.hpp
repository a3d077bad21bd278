// The operations the STS endpoint serves. The operation inventory of the registry is generated
// from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::sts::operations {

inline constexpr std::string_view service = "sts";
inline constexpr std::array names{std::string_view("AssumeRole"),
                                  std::string_view("GetCallerIdentity")};

}  // namespace quoravin::routes::sts::operations
