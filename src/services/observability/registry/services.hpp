// The service names that the operation registry knows, as requests carry them. The configured
// capture filter ("services" of the observability settings) may name only these.
#pragma once

#include <string_view>
#include <vector>

namespace quoravin::services::observability::registry {

// In the order of the operation inventory.
const std::vector<std::string_view>& services();

}  // namespace quoravin::services::observability::registry
