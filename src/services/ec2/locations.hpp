// Locations: the regions this installation serves and the three availability zones of each, as
// the EC2 describe operations list them. Built once from the region catalog and read-only
// afterwards; safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/region.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::locations {

// The abbreviation of one part of a region name in zone IDs: "northeast" gives "ne", "east"
// gives "e", "central" gives "c".
std::string direction(std::string_view part);

// The region's zones "{region}a" to "{region}c", with the zone IDs "{prefix}-az1" to
// "{prefix}-az3"; the prefix is the region name without its dashes and with its second part
// abbreviated (us-east-1 gives use1).
std::vector<AvailabilityZone> zones_of(const Region& region);

class Locations {
  public:
    explicit Locations(RegionCatalog catalog);

    // The configured regions (only those named, when names are given) that pass the filters, in
    // catalog order. Throws "InvalidParameterValue" (400) "Invalid region: {name}" for the first
    // name, in request order, that is not configured.
    std::vector<Region> regions(const std::vector<std::string>& names,
                                const std::vector<DescribeFilter>& filters) const;
    // The region's zones (only those named, when names are given) that pass the filters, in
    // zone order. Throws "InvalidParameterValue" (400) "Invalid availability zone: [{name}]" for
    // the first name, in request order, that is not one of them.
    std::vector<AvailabilityZone> zones(const Region& region, const std::vector<std::string>& names,
                                        const std::vector<DescribeFilter>& filters) const;

    const RegionCatalog& catalog() const { return catalog_; }

  private:
    RegionCatalog catalog_;
};

}  // namespace quoravin::services::ec2::locations
