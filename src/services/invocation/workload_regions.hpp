// WorkloadRegions: how the placement of callers reads the region recorded in the workload session
// of an access key. Implemented by IAM's sessions and handed over to the partitions at assembly;
// safe to call from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "models/region.hpp"

namespace quoravin::services::invocation {

class WorkloadRegions {
  public:
    virtual ~WorkloadRegions() = default;
    virtual std::optional<Region> region(std::string_view access_key_id) const = 0;
};

}  // namespace quoravin::services::invocation
