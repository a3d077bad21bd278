#include "models/tag.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::models::tag {

void to_json(nlohmann::json& j, const Tag& tag) {
    j = nlohmann::json{{"key", tag.key}, {"value", tag.value}};
}

}  // namespace quoravin::models::tag
