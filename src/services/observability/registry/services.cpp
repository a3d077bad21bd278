/*
 * Parses the embedded inventory text on first use and joins its names with those of the installed
 * routed entries into one list that lasts for the process.
 */
#include "services/observability/registry/services.hpp"

#include <string>

#include "models/json/reader.hpp"
#include "services/observability/registry/inventory.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin::services::observability::registry {

namespace inventory {

const nlohmann::json& document() {
    static const nlohmann::json parsed = models::json::parse(V);
    return parsed;
}

}  // namespace inventory

const std::vector<std::string_view>& services() {
    static const std::vector<std::string> owned = [] {
        std::vector<std::string> names;
        // Object members come out in ascending order of their names.
        for (const auto& [name, operations] : inventory::document().items()) {
            if (!name.starts_with('_')) names.push_back(name);
        }
        // Read once, on the first call: entries installed after that never reach the list.
        for (const auto& entry : installed()) {
            if (entry.classification.routed) names.push_back(entry.name);
        }
        return names;
    }();
    // The views point into `owned`, which stays unchanged and outlives them.
    static const std::vector<std::string_view> views(owned.begin(), owned.end());
    return views;
}

}  // namespace quoravin::services::observability::registry
