/*
 * Turns the configured CIDR blocks into a list of block and region pairs, and looks a client
 * address up in it. The constructor does all the checking and throws on the first bad entry, so a
 * lookup needs no error path.
 */
#include "services/partitions/sources.hpp"

#include <algorithm>

#include "models/error.hpp"

namespace quoravin::services::partitions::sources {

using models::ip_network::IpNetwork;

SourceMap::SourceMap(const std::map<std::string, std::string>& sources,
                     const RegionCatalog& regions) {
    for (const auto& [key, name] : sources) {
        // An address without a prefix is refused before parsing.
        const auto block =
            key.find('/') == std::string::npos ? std::nullopt : models::ip_network::network(key);
        if (!block) {
            throw AwsError("InvalidSourceCidr", "Invalid source CIDR '" + key + "'", 400);
        }
        Region region = regions.resolve(name);
        // Two blocks overlap when either holds the other's network address.
        for (const auto& [earlier, unused] : entries_) {
            if (earlier.contains(block->masked()) || block->contains(earlier.masked())) {
                throw AwsError(
                    "OverlappingSourceCidrs",
                    "Source CIDRs '" + earlier.to_string() + "' and '" + key + "' overlap", 400);
            }
        }
        entries_.emplace_back(*block, std::move(region));
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& x, const auto& y) { return x.first.prefix > y.first.prefix; });
}

std::optional<Region> SourceMap::region(const std::optional<IpNetwork>& peer) const {
    if (!peer) return std::nullopt;
    const IpNetwork address = peer->unmapped();
    // Overlaps were refused at construction, so the first hit is the only one.
    for (const auto& [block, region] : entries_) {
        if (block.contains(address)) return region;
    }
    return std::nullopt;
}

}  // namespace quoravin::services::partitions::sources
