/*
 * Follows parsed path steps down a JSON value, giving null at the first step that does not fit and
 * the root itself for no steps.
 */
#include "services/states/json_equal.hpp"

namespace quoravin::services::states {

const nlohmann::json* find_at(const nlohmann::json& root, std::span<const json_path::Step> steps) {
    const nlohmann::json* at = &root;
    for (const auto& step : steps) {
        if (const auto* name = std::get_if<std::string>(&step)) {
            if (!at->is_object()) return nullptr;
            const auto found = at->find(*name);
            if (found == at->end()) return nullptr;
            at = &*found;
        } else {
            const auto index = std::get<std::uint64_t>(step);
            // The bound is tested first because operator[] on a const array does not check it.
            if (!at->is_array() || index >= at->size()) return nullptr;
            at = &(*at)[index];
        }
    }
    return at;
}

}  // namespace quoravin::services::states
