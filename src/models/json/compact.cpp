/*
 * Writes or measures a JSON value by walking it recursively. Strings and keys take the writer's
 * quick path when they are UTF-8 and nlohmann's own dump when they are not, so that its exception
 * is the one thrown. append_compact and compact_length walk the same shape and must change
 * together, since each byte that one writes the other has to count.
 */
#include "models/json/compact.hpp"

#include <string_view>

#include "models/json/writer.hpp"

namespace quoravin::models::json {

namespace {

using nlohmann::json;

// A reference avoids copying a large string. get_ref throws for other types, so callers test
// is_string first.
const std::string& string_of(const json& value) { return value.get_ref<const std::string&>(); }

void append_text(std::string& out, const std::string& text) {
    // For text that is not UTF-8 the dump throws, so nothing is appended by this second half.
    if (!append_utf8_string(out, text)) out += json(text).dump();
}

std::size_t text_length(const std::string& text) {
    if (!is_utf8(text)) return json(text).dump().size();
    return string_length(text);
}

}  // namespace

// Members come in the order of the object's own iteration, which is also the one dump() follows.
// Nesting costs one call level each.
void append_compact(std::string& out, const json& value) {
    if (value.is_string()) {
        append_text(out, string_of(value));
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            append_text(out, key);
            out += ':';
            append_compact(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append_compact(out, element);
        }
        out += ']';
    } else {
        // Numbers, booleans and null are short: their own dump writes them.
        out += value.dump();
    }
}

std::string compact_text(const json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

std::size_t compact_length(const json& value) {
    if (value.is_string()) return text_length(string_of(value));
    if (value.is_object()) {
        // Two braces and n - 1 commas make 1 + n; an empty object has no comma to subtract from,
        // hence its own case. {"a":1,"b":2} gives 3, then 3 + 1 + 1 for each member, 13 in all.
        std::size_t length = value.empty() ? 2 : 1 + value.size();  // braces and commas
        for (const auto& [key, member] : value.items()) {
            length += text_length(key) + 1 + compact_length(member);
        }
        return length;
    }
    if (value.is_array()) {
        // The same sum with brackets: [1,22] gives 3 + 1 + 2 = 6.
        std::size_t length = value.empty() ? 2 : 1 + value.size();
        for (const auto& element : value) length += compact_length(element);
        return length;
    }
    return value.dump().size();
}

}  // namespace quoravin::models::json
