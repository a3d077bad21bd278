/*
 * Converts a tag to a JSON object or to JSON text with a fixed key order, and reads a stored list
 * back element by element, giving up on the whole list at the first element it cannot read.
 */
#include "models/tag.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::models::tag {

void to_json(nlohmann::json& j, const Tag& tag) {
    j = nlohmann::json{{"key", tag.key}, {"value", tag.value}};
}

// Invalid UTF-8 in either text is written as U+FFFD, because dump would throw on it under its
// default error handler.
std::string to_json_text(const Tag& tag) {
    // Written by hand so that "key" comes first whatever the JSON library orders.
    return R"({"key":)" + nlohmann::json(tag.key).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace) +
           R"(,"value":)" +
           nlohmann::json(tag.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}";
}

std::vector<Tag> stored_list(const nlohmann::json& value) {
    if (!value.is_array()) return {};
    std::vector<Tag> tags;
    tags.reserve(value.size());
    for (const auto& entry : value) {
        if (entry.is_object()) {
            const auto key = entry.find("key");
            const auto text = entry.find("value");
            // The end checks must come first, since the iterators are dereferenced right after
            // them.
            if (key == entry.end() || text == entry.end() || !key->is_string() ||
                !text->is_string()) {
                return {};
            }
            tags.push_back({key->get<std::string>(), text->get<std::string>()});
        } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() &&
                   entry[1].is_string()) {
            tags.push_back({entry[0].get<std::string>(), entry[1].get<std::string>()});
        } else {
            // Tags already collected are dropped too: [["a","b"],5] gives an empty list, not one
            // tag.
            return {};
        }
    }
    return tags;
}

}  // namespace quoravin::models::tag
