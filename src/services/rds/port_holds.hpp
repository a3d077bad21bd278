// PortHolds: the host ports that the instances of every region hold. A host has one set of
// ports, so one table serves all regions: an instance holds its `Port` from its admission, or the
// free port picked for it from that pick, until its record goes, whatever its status meanwhile
// (a stopped instance keeps its endpoint, and so its port). No two instances hold one port.
//
// A handle: copies share the table (RdsState hands out its own). Claims and releases follow the
// records, so they are made inside an edit of the instance's region (RdsState::with), and the
// table's lock is a leaf under that region's lock; `held` takes the table's lock alone. Safe to
// use from many threads at once; nothing throws but allocation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "models/region.hpp"

namespace quoravin::services::rds::state {

class PortHolds {
  public:
    PortHolds();

    // Makes `port` held by the instance `identifier` of `region`; false, changing nothing, when
    // another instance holds it. An instance holding it already: true.
    bool claim(std::uint16_t port, const models::region::Region& region,
               const std::string& identifier) const;
    // Lets go of every port the instance holds.
    void release(const models::region::Region& region, const std::string& identifier) const;
    // Whether any instance holds `port`.
    bool held(std::uint16_t port) const;

  private:
    // (region, identifier).
    using Holder = std::pair<models::region::Region, std::string>;
    struct Table;

    std::shared_ptr<Table> table_;
};

}  // namespace quoravin::services::rds::state
