// The lock and region access that the Elbv2 operation files share; for those files only.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "services/elbv2/elbv2.hpp"

namespace quoravin::services::elbv2 {

using Exclusive = std::unique_lock<locks::WriterPreferringMutex>;
using Shared = std::shared_lock<locks::WriterPreferringMutex>;

class Elbv2::Access {
  public:
    static Exclusive exclusive(const Elbv2& elbv2) { return Exclusive(elbv2.mutex_); }
    static Shared shared(const Elbv2& elbv2) { return Shared(elbv2.mutex_); }

    // The region's state under a shared lock: an empty one for a region never written.
    static const State& read(const Elbv2& elbv2, const Region& region) {
        static const State empty;
        const auto found = elbv2.regions_.find(region);
        return found == elbv2.regions_.end() ? empty : found->second;
    }
    // The region's state under the exclusive lock, made empty when absent. References stay
    // valid across unlocking: regions are never removed.
    static State& write(Elbv2& elbv2, const Region& region) { return elbv2.regions_[region]; }
};

}  // namespace quoravin::services::elbv2
