// SourceMap: tells the region a client works from by the address it connects from, after the
// `partitions.sources` setting (CIDR block -> region name). Built once at start; immutable, so
// safe to share between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/ip_network.hpp"
#include "models/region.hpp"

namespace quoravin::services::partitions::sources {

class SourceMap {
  public:
    SourceMap() = default;

    // Reads every block in key order: "InvalidSourceCidr" (400) "Invalid source CIDR '<key>'"
    // for a key that is not an address with a prefix, "InvalidRegion" for a region that is not
    // configured, "OverlappingSourceCidrs" (400) when two blocks overlap.
    SourceMap(const std::map<std::string, std::string>& sources, const RegionCatalog& regions);

    // The region of the block that holds the address (an IPv4-mapped IPv6 address is matched as
    // IPv4); none without an address or without such a block.
    std::optional<Region> region(const std::optional<models::ip_network::IpNetwork>& peer) const;

  private:
    // Most specific block first.
    std::vector<std::pair<models::ip_network::IpNetwork, Region>> entries_;
};

}  // namespace quoravin::services::partitions::sources
