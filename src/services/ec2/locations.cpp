/*
 * Derives a region's three zones from its name and answers lookups of regions and zones. Both
 * lookups take the same path: the requested names are checked against the candidates and the first
 * unknown one throws, the candidates are narrowed to those names, and filters::keep_matching
 * decides what remains. Results are built by walking the candidates rather than the request, so
 * their order holds and a name requested twice yields one entry. Zones are computed anew on each
 * call.
 */
#include "services/ec2/locations.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/ec2/filters.hpp"

namespace quoravin::services::ec2::locations {

namespace {

// The zone ID prefix: the dash-separated parts joined, the second one abbreviated.
std::string zone_prefix(std::string_view region) {
    std::string prefix;
    std::size_t position = 0;
    // The loop has no bound of its own: it returns after the part that no dash follows.
    // "us-gov-west-1" adds "us", "g", "west" and "1", giving "usgwest1".
    for (std::size_t index = 0;; ++index) {
        const auto dash = region.find('-', position);
        const auto part =
            region.substr(position, dash == std::string_view::npos ? dash : dash - position);
        prefix += index == 1 ? direction(part) : std::string(part);
        if (dash == std::string_view::npos) return prefix;
        position = dash + 1;
    }
}

bool named(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string direction(std::string_view part) {
    std::string abbreviation;
    std::string_view rest = part;
    for (;;) {
        // Compass words are stripped from the front until none matches, so "northeast" gives "n",
        // then "e".
        if (rest.size() > 4 && (rest.starts_with("north") || rest.starts_with("south"))) {
            abbreviation += rest.front();
            rest.remove_prefix(5);
        } else if (rest.size() >= 4 && (rest.starts_with("east") || rest.starts_with("west"))) {
            abbreviation += rest.front();
            rest.remove_prefix(4);
        } else {
            break;
        }
    }
    // "east" is used up by the loop and adds nothing here, while "northcentral" still has
    // "central" left and ends as "nc". The check also covers an empty part, where front() would be
    // undefined.
    if (!rest.empty()) abbreviation += rest.front();
    return abbreviation;
}

std::vector<AvailabilityZone> zones_of(const Region& region) {
    const std::string prefix = zone_prefix(region.name());
    std::vector<AvailabilityZone> zones;
    zones.reserve(3);
    for (const char letter : {'a', 'b', 'c'}) {
        // The size is read before the push, so letter and number advance together: a with 1, b
        // with 2, c with 3.
        const std::string number = std::to_string(zones.size() + 1);
        zones.push_back({region.name() + letter, prefix + "-az" + number, region.name()});
    }
    return zones;
}

Locations::Locations(RegionCatalog catalog) : catalog_(std::move(catalog)) {}

std::vector<Region> Locations::regions(const std::vector<std::string>& names,
                                       const std::vector<DescribeFilter>& filters) const {
    const auto& configured = catalog_.regions();
    for (const auto& name : names) {
        const bool found =
            std::any_of(configured.begin(), configured.end(),
                        [&name](const Region& region) { return region.name() == name; });
        if (!found) throw AwsError("InvalidParameterValue", "Invalid region: " + name, 400);
    }
    // No names means no restriction, not an empty result.
    if (names.empty()) return filters::keep_matching(configured, filters);
    std::vector<Region> candidates;
    for (const auto& region : configured) {
        if (named(names, region.name())) candidates.push_back(region);
    }
    return filters::keep_matching(candidates, filters);
}

std::vector<AvailabilityZone> Locations::zones(const Region& region,
                                               const std::vector<std::string>& names,
                                               const std::vector<DescribeFilter>& filters) const {
    // The zones come from the given region's name alone; the catalog is not consulted.
    auto all = zones_of(region);
    for (const auto& name : names) {
        const bool found =
            std::any_of(all.begin(), all.end(),
                        [&name](const AvailabilityZone& zone) { return zone.zone_name == name; });
        if (!found)
            throw AwsError("InvalidParameterValue", "Invalid availability zone: [" + name + "]",
                           400);
    }
    // Without this guard an empty name list would erase all the zones.
    if (!names.empty()) {
        std::erase_if(
            all, [&names](const AvailabilityZone& zone) { return !named(names, zone.zone_name); });
    }
    return filters::keep_matching(all, filters);
}

}  // namespace quoravin::services::ec2::locations
