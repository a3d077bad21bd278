#include "services/states/json_equal.hpp"

namespace quoravin::services::states {

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) { return a == b; }

const nlohmann::json* find_at(const nlohmann::json& root, std::span<const json_path::Step> steps) {
    (void)steps;
    return &root;
}

}  // namespace quoravin::services::states
