// The operations the CloudTrail endpoint serves. The operation inventory of the registry is
// generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::cloudtrail::operations {

inline constexpr std::string_view service = "cloudtrail";
inline constexpr std::array names{std::string_view("LookupEvents")};

}  // namespace quoravin::routes::cloudtrail::operations
