// The service names that the operation registry knows, as requests carry them. The configured
// capture filter ("services" of the observability settings) may name only these.
#pragma once

#include <string_view>
#include <vector>

namespace quoravin::services::observability::registry {

// The inventory's services in ascending order, then the services whose classification says their
// operations follow from method and path, in the order of installation, so a name may appear
// twice. Built once, on first use after the classifications are installed; safe from any thread.
const std::vector<std::string_view>& services();

}  // namespace quoravin::services::observability::registry
