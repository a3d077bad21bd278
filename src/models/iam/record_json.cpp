/*
 * Turns JSON members into typed values and back, throwing UnreadableRecord as soon as a shape is
 * wrong. Readers taking a name look the member up themselves; tags, texts and text_map take the
 * value already found, so the caller decides whether a missing one is an error. The writers emit
 * null, [] or {} for empty values instead of dropping the member, which keeps what they write
 * acceptable to the readers.
 */
#include "models/iam/record_json.hpp"

namespace quoravin::models::iam::record_json {

using nlohmann::json;

void require_object(const json& j) {
    if (!j.is_object()) throw UnreadableRecord("record is not an object");
}

// Returns a reference into `j`, so `j` must outlive its use. On a value that is not an object find
// gives end(), which is reported as a missing member.
const json& member(const json& j, const char* name) {
    const auto found = j.find(name);
    if (found == j.end()) throw UnreadableRecord(std::string("missing member ") + name);
    return *found;
}

std::string text(const json& j, const char* name) {
    const json& value = member(j, name);
    if (!value.is_string()) throw UnreadableRecord(std::string("member is not text: ") + name);
    return value.get<std::string>();
}

std::optional<std::string> optional_text(const json& j, const char* name) {
    const auto found = j.find(name);
    // Null counts as absent because optional_json writes an empty optional as null.
    if (found == j.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw UnreadableRecord(std::string("member is not text: ") + name);
    return found->get<std::string>();
}

std::optional<bool> present_flag(const json& j, const char* name) {
    const auto found = j.find(name);
    // Unlike optional_text, null is not absence here: it falls through to the type check and is
    // refused.
    if (found == j.end()) return std::nullopt;
    if (!found->is_boolean()) throw UnreadableRecord(std::string(name) + " is not a boolean");
    return found->get<bool>();
}

date_time::Instant instant(const json& j, const char* name) {
    // A missing or non-text member is refused by text() first, so the error below means text that
    // does not parse.
    const auto parsed = date_time::parse_rfc3339(text(j, name));
    if (!parsed) throw UnreadableRecord(std::string("member is not a date-time: ") + name);
    return *parsed;
}

std::vector<tag::Tag> tags(const json& value) {
    if (!value.is_array()) throw UnreadableRecord("tags are not a list");
    std::vector<tag::Tag> out;
    for (const json& entry : value) {
        if (!entry.is_object()) throw UnreadableRecord("tag is not an object");
        // Both members are required, though "value" may be an empty text. Other members of the
        // entry are ignored.
        out.push_back(tag::Tag{text(entry, "key"), text(entry, "value")});
    }
    return out;
}

std::vector<std::string> texts(const json& value, const char* what) {
    if (!value.is_array()) throw UnreadableRecord(std::string(what) + " is not a list");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const json& entry : value) {
        if (!entry.is_string()) throw UnreadableRecord(std::string(what) + " holds a non-text");
        out.push_back(entry.get<std::string>());
    }
    return out;
}

std::map<std::string, std::string> text_map(const json& value, const char* what) {
    if (!value.is_object()) throw UnreadableRecord(std::string(what) + " is not an object");
    std::map<std::string, std::string> out;
    for (const auto& [name, entry] : value.items()) {
        if (!entry.is_string()) throw UnreadableRecord(std::string(what) + " holds a non-text");
        out.emplace(name, entry.get<std::string>());
    }
    return out;
}

json optional_json(const std::optional<std::string>& value) {
    // The explicit json(nullptr) keeps the two branches of one type.
    return value ? json(*value) : json(nullptr);
}

json tags_json(const std::vector<tag::Tag>& tags) {
    // Starts as an array because a default json is null, and an empty list would then be written
    // as null, which tags() refuses.
    json out = json::array();
    for (const auto& tag : tags) out.push_back(tag);
    return out;
}

json texts_json(const std::vector<std::string>& texts) {
    json out = json::array();
    for (const auto& text : texts) out.push_back(text);
    return out;
}

json text_map_json(const std::map<std::string, std::string>& texts) {
    // Made an object up front for the same reason: with no entries it must be {} and not null.
    json out = json::object();
    for (const auto& [name, text] : texts) out[name] = text;
    return out;
}

}  // namespace quoravin::models::iam::record_json
