#include "models/tag.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::models::tag {

void to_json(nlohmann::json& j, const Tag& tag) {
    j = nlohmann::json{{"key", tag.key}, {"value", tag.value}};
}

std::string to_json_text(const Tag& tag) {
    // Written by hand so that "key" comes first whatever the JSON library orders.
    return R"({"key":)" + nlohmann::json(tag.key).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace) +
           R"(,"value":)" +
           nlohmann::json(tag.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}";
}

}  // namespace quoravin::models::tag
