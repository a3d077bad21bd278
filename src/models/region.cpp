#include "models/region.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::models::region {

std::ostream& operator<<(std::ostream& out, const Region& region) { return out << region.name(); }

void to_json(nlohmann::json& j, const Region& region) { j = region.name(); }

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

}  // namespace quoravin::models::region
