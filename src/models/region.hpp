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

private:
    std::vector<Region> regions_;
};

}  // namespace quoravin::models::region

namespace quoravin {
using models::region::Region;
using models::region::RegionCatalog;
}
