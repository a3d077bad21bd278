/*
 * Builds DOM values by recursive descent over a Cursor, which holds the position, checks the
 * grammar and bounds the nesting. parse picks one of two walks: read_value, or a slower one that
 * also tracks the JSON Pointer of the value being read so that it can note repeated names. Both
 * build the same value, so a change to how containers are read belongs in both.
 */
#include "models/json/reader.hpp"

#include "models/json/structure.hpp"

namespace quoravin::models::json {

nlohmann::json read_value(Cursor& cursor) {
    switch (cursor.peek_kind()) {
        // No break is needed: fail_peek throws, so control does not run on into the Null case.
        case Kind::End:
            cursor.place().fail_peek(fault::eof_value);
        case Kind::Null:
            cursor.read_null();
            return nullptr;
        case Kind::Bool:
            return cursor.read_bool();
        case Kind::Number: {
            Number number = cursor.read_number();
            switch (number.type) {
                case Number::Type::Unsigned:
                    return number.u;
                case Number::Type::Signed:
                    return number.i;
                case Number::Type::Float:
                    return number.f;
            }
            return nullptr;
        }
        case Kind::String:
            return nlohmann::json(std::string(cursor.read_string()));
        case Kind::Array: {
            cursor.begin_array();
            nlohmann::json array = nlohmann::json::array();
            auto& elements = array.get_ref<nlohmann::json::array_t&>();
            bool first = true;
            while (cursor.next_element(first)) elements.push_back(read_value(cursor));
            cursor.end_array();
            return array;
        }
        case Kind::Object: {
            cursor.begin_object();
            nlohmann::json object = nlohmann::json::object();
            auto& members = object.get_ref<nlohmann::json::object_t&>();
            bool first = true;
            while (cursor.next_member(first)) {
                std::string key(cursor.read_string());
                cursor.expect_colon();
                // The end hint makes members that arrive in name order cheap to insert; another
                // order costs a search but still lands right. A repeated name overwrites, so the
                // last value wins.
                members.insert_or_assign(members.end(), std::move(key), read_value(cursor));
            }
            cursor.end_object();
            return object;
        }
        case Kind::Other:
            break;
    }
    cursor.place().fail_peek(fault::expected_value);
}

namespace {

// read_value, noting the pointer of every repeated member; `pointer` is the value's own.
nlohmann::json read_noting_repeats(Cursor& cursor, std::string& pointer,
                                   std::vector<std::string>& repeated) {
    const auto kind = cursor.peek_kind();
    // Scalars hold no members to repeat, so the plain reader takes them and the pointer stays
    // untouched.
    if (kind != Kind::Array && kind != Kind::Object) return read_value(cursor);
    const std::size_t length = pointer.size();
    bool first = true;
    if (kind == Kind::Array) {
        cursor.begin_array();
        nlohmann::json array = nlohmann::json::array();
        auto& elements = array.get_ref<nlohmann::json::array_t&>();
        while (cursor.next_element(first)) {
            // The size before the push is the index of the element about to be read, so the first
            // gets /0.
            pointer += '/' + std::to_string(elements.size());
            elements.push_back(read_noting_repeats(cursor, pointer, repeated));
            // Cuts the pointer back to this container's own, ready for the next sibling.
            pointer.resize(length);
        }
        cursor.end_array();
        return array;
    }
    cursor.begin_object();
    nlohmann::json object = nlohmann::json::object();
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    while (cursor.next_member(first)) {
        std::string key(cursor.read_string());
        cursor.expect_colon();
        pointer += '/';
        for (const char c : key) {
            // Escapes as RFC 6901 asks, so that a slash within a name is not taken for a level:
            // x/y becomes x~1y and m~ becomes m~0.
            if (c == '~') {
                pointer += "~0";
            } else if (c == '/') {
                pointer += "~1";
            } else {
                pointer += c;
            }
        }
        // Checked before the value is read, so a repeated member is listed ahead of repeats inside
        // its own value.
        if (members.contains(key)) repeated.push_back(pointer);
        auto value = read_noting_repeats(cursor, pointer, repeated);
        members.insert_or_assign(std::move(key), std::move(value));
        pointer.resize(length);
    }
    cursor.end_object();
    return object;
}

}  // namespace

nlohmann::json parse(std::string_view text, const ReadOptions& options) {
    Cursor cursor(text, options.max_depth);
    std::string pointer;
    nlohmann::json value = options.repeated_members != nullptr
                               ? read_noting_repeats(cursor, pointer, *options.repeated_members)
                               : read_value(cursor);
    if (!options.stop_after_root) cursor.finish();
    return value;
}

std::optional<nlohmann::json> parse_if(std::string_view text, const ReadOptions& options) {
    try {
        return parse(text, options);
    } catch (const SyntaxError&) {
        // Other exceptions, such as a failed allocation, still reach the caller.
        return std::nullopt;
    }
}

std::size_t values_at_most(std::string_view text) {
    // Every value but the first of an array or object follows a ",", and each array or object
    // opens with "[" or "{": their count and the root bound the values.
    std::size_t count = 1;
    // For {"a":1,"b":[true,null],"c":{}} three commas, three openings and the root give 7, against
    // 6 values: an empty container counts one too many. Returning true keeps the scan going to the
    // end of the text.
    visit_structure(text, [&](char c) {
        if (c == ',' || c == '[' || c == '{') ++count;
        return true;
    });
    return count;
}

}  // namespace quoravin::models::json
