// Region names and the catalog of regions this installation serves. Plain values; a
// RegionCatalog is built once at start and shared read-only between threads.
#pragma once

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quoravin::models::region {

class Region {
public:
    Region() = default;
    explicit Region(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    const std::string& to_string() const { return name_; }

    auto operator<=>(const Region&) const = default;
    bool operator==(const Region&) const = default;

private:
    std::string name_;
};

// Whether `name` is the name of a region of the installation's partition: an area, a direction
// and a number joined by "-" (us-east-1, ap-southeast-7), as the AWS SDKs read the names of that
// partition. Names of other partitions (cn-north-1, us-gov-west-1) and others (mars-1) are not.
bool is_region_name(std::string_view name);
// What is_region_name accepts, in words, for the refusal of a configured region.
inline constexpr std::string_view region_name_form =
    "an area (af, ap, ca, eu, il, me, mx, sa or us), a direction (central, east, north, "
    "northeast, northwest, south, southeast, southwest or west) and a number, joined by \"-\" "
    "(us-east-1)";

std::ostream& operator<<(std::ostream& out, const Region& region);
void to_json(nlohmann::json& j, const Region& region);
// Reads a JSON string; any other type throws nlohmann::json::type_error.
void from_json(const nlohmann::json& j, Region& region);

class RegionCatalog {
public:
    RegionCatalog() = default;
    explicit RegionCatalog(std::vector<Region> regions) : regions_(std::move(regions)) {}

    // The configured region named exactly (case-sensitive) `name`, or "InvalidRegion" (400).
    Region resolve(std::string_view name) const;
    const std::vector<Region>& regions() const { return regions_; }
    // "us-east-1, us-west-2 or eu-west-1": the regions in configuration order, for the refusal
    // of a setting that must name one of them.
    std::string listing() const;

private:
    std::vector<Region> regions_;
};

}  // namespace quoravin::models::region

namespace quoravin {
using models::region::Region;
using models::region::RegionCatalog;
}
