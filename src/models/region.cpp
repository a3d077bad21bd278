/*
 * Checks the form of region names, converts Region to and from text and JSON, and looks names up
 * in the configured catalog. The two checks are separate: is_region_name judges only the spelling
 * of a name, while RegionCatalog::resolve asks whether this installation has it. Neither calls the
 * other.
 */
#include "models/region.hpp"

#include <algorithm>
#include <array>
#include <ostream>

#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::models::region {

namespace {

// The areas of the partition's region names and the directions they are given in.
constexpr std::array<std::string_view, 9> areas = {"af", "ap", "ca", "eu", "il",
                                                   "me", "mx", "sa", "us"};
constexpr std::array<std::string_view, 9> directions = {"central",   "east",      "north",
                                                        "northeast", "northwest", "south",
                                                        "southeast", "southwest", "west"};

// Compares whole parts, so "north" does not match "northeast" and an empty part matches nothing.
bool listed(const auto& names, std::string_view part) {
    return std::find(names.begin(), names.end(), part) != names.end();
}

}  // namespace

// Splits at the first two hyphens: "ap-southeast-7" gives "ap", "southeast" and "7". Everything
// after the second hyphen counts as the number, so "us-east-1-1" fails on the "-" in "1-1".
bool is_region_name(std::string_view name) {
    const auto first = name.find('-');
    // Without a first hyphen the search stops here, since npos + 1 would wrap to 0.
    const auto second = first == std::string_view::npos ? first : name.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    const auto number = name.substr(second + 1);
    return listed(areas, name.substr(0, first)) &&
           listed(directions, name.substr(first + 1, second - first - 1)) && !number.empty() &&
           number.front() != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::ostream& operator<<(std::ostream& out, const Region& region) { return out << region.name(); }

void to_json(nlohmann::json& j, const Region& region) { j = region.name(); }

// Takes any string as the name; its form is not checked here.
void from_json(const nlohmann::json& j, Region& region) {
    region = Region(j.get<std::string>());
}

Region RegionCatalog::resolve(std::string_view name) const {
    for (const auto& region : regions_) {
        if (region.name() == name) return region;
    }
    throw AwsError("InvalidRegion",
                   "The region '" + std::string(name) + "' is not enabled on this installation",
                   400);
}

std::string RegionCatalog::listing() const {
    std::string text;
    for (std::size_t k = 0; k < regions_.size(); ++k) {
        // The last separator is " or ", the earlier ones ", ". With three regions, k = 1 adds ", "
        // and k = 2 adds " or "; a single region gets neither.
        if (k > 0) text += k + 1 == regions_.size() ? " or " : ", ";
        text += regions_[k].name();
    }
    return text;
}

}  // namespace quoravin::models::region
