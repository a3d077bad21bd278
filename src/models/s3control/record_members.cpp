/*
 * Reads single members of stored JSON with find and type tests instead of throwing access, so that
 * a caller can chain the calls with || and give up at the first false. The list and optional
 * readers build on value_into and text_into.
 */
#include "models/s3control/record_members.hpp"

#include <algorithm>
#include <utility>

namespace quoravin::models::s3control::record_members {

using nlohmann::json;

bool of_kind(const json& stored, std::string_view kind) {
    if (!stored.is_object()) return false;
    const auto found = stored.find("Kind");
    return found != stored.end() && found->is_string() &&
           found->get_ref<const std::string&>() == kind;
}

bool text_into(const json& stored, const char* name, std::string& out) {
    const auto found = stored.find(name);
    if (found == stored.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

bool value_into(const json& stored, const char* name, json& out) {
    const auto found = stored.find(name);
    if (found == stored.end()) return false;
    out = *found;
    return true;
}

bool list_into(const json& stored, const char* name, json& out) {
    // When the member is there but is not a list, out has already been overwritten, so its content
    // means nothing after false.
    return value_into(stored, name, out) && out.is_array();
}

bool optional_text_into(const json& stored, const char* name, std::optional<std::string>& out) {
    // Only a missing member passes here. A JSON null is there but is not a text, so it gives
    // false.
    if (!stored.contains(name)) return true;
    std::string value;
    if (!text_into(stored, name, value)) return false;
    out = std::move(value);
    return true;
}

void optional_value_into(const json& stored, const char* name, std::optional<json>& out) {
    json value;
    if (value_into(stored, name, value)) out = std::move(value);
}

json others(const json& stored, std::span<const std::string_view> known) {
    // Starts as an object so that having no other members gives {} and not null.
    json out = json::object();
    for (const auto& item : stored.items()) {
        const std::string& name = item.key();
        if (std::none_of(known.begin(), known.end(),
                         [&](std::string_view one) { return name == one; })) {
            out[name] = item.value();
        }
    }
    return out;
}

}  // namespace quoravin::models::s3control::record_members
