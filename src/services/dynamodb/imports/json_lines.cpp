/*
 * Converts a line of DynamoDB JSON into an item by recursive descent. The line is parsed under a
 * depth bound, its single Item member is unwrapped, and each attribute is then converted by its
 * type tag, with lists and maps calling back into the same conversion one level deeper. Failure is
 * an empty optional handed up unchanged, so one bad value anywhere makes the whole line an invalid
 * record.
 */
#include "services/dynamodb/imports/json_lines.hpp"

#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/json/reader.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::imports::json_lines {

using nlohmann::json;
namespace value = models::dynamodb::value;

namespace {

// A line nests no deeper than the deepest valid item: "{Item:{a:"
// and two levels per L or M, with room for the scalar object at the bottom.
constexpr auto max_json_depth = static_cast<std::size_t>(2 * max_depth + 8);

// The type test has to come first: get_ref throws when the JSON value is not a string. A bare JSON
// number such as 1 is therefore refused, while "1" is parsed.
std::optional<Number> number(const json& text) {
    if (!text.is_string()) return std::nullopt;
    auto parsed = Number::parse(text.get_ref<const std::string&>());
    if (const auto* result = std::get_if<Number>(&parsed)) return *result;
    return std::nullopt;
}

std::optional<std::string> binary(const json& text) {
    if (!text.is_string()) return std::nullopt;
    return models::base64::decode(text.get_ref<const std::string&>());
}

// Serves both the top-level item and the content of an M. The depth given is that of the members,
// so the caller adds the level. An empty object gives an empty item, not a failure.
std::optional<Item> members(const json& object, int depth) {
    if (!object.is_object()) return std::nullopt;
    Item item;
    for (const auto& [name, member] : object.items()) {
        auto converted = attribute(member, depth);
        if (!converted) return std::nullopt;
        item.emplace(name, std::move(*converted));
    }
    return item;
}

std::optional<AttributeValue> list(const json& array, int depth) {
    if (!array.is_array()) return std::nullopt;
    value::L out;
    out.value.reserve(array.size());
    for (const auto& element : array) {
        auto converted = attribute(element, depth);
        if (!converted) return std::nullopt;
        out.value.push_back(std::move(*converted));
    }
    return AttributeValue{std::move(out)};
}

// A non-empty set of `read` elements without duplicates.
template <typename Set, typename Read>
std::optional<AttributeValue> set(const json& array, Read read) {
    if (!array.is_array() || array.empty()) return std::nullopt;
    Set out;
    for (const auto& element : array) {
        auto converted = read(element);
        // insert reports false for an element already present. Numbers are compared after parsing,
        // so "1" and "1.0" are duplicates in an NS.
        if (!converted || !out.value.insert(std::move(*converted)).second) return std::nullopt;
    }
    return AttributeValue{std::move(out)};
}

std::optional<std::string> text(const json& element) {
    if (!element.is_string()) return std::nullopt;
    return element.get<std::string>();
}

}  // namespace

std::optional<AttributeValue> attribute(const json& typed, int depth) {
    // Exactly one tag is required, so {"S":"a","N":"1"} is refused; this also guarantees that
    // begin() below points at a member.
    if (!typed.is_object() || typed.size() != 1) return std::nullopt;
    const auto member = typed.begin();
    const std::string& tag = member.key();
    const json& content = member.value();
    if (tag == "S") {
        if (auto s = text(content)) return AttributeValue{value::S{std::move(*s)}};
    } else if (tag == "N") {
        if (auto n = number(content)) return AttributeValue{value::N{*n}};
    } else if (tag == "B") {
        if (auto b = binary(content)) return AttributeValue{value::B{std::move(*b)}};
    } else if (tag == "BOOL") {
        if (content.is_boolean()) return AttributeValue{value::Bool{content.get<bool>()}};
    } else if (tag == "NULL") {
        // A false here falls through to the final return, as does any other content that does not
        // fit its tag.
        if (content.is_boolean() && content.get<bool>()) return AttributeValue{value::Null{}};
    } else if (tag == "L") {
        // The outermost list is at depth 0 and its elements at 1. With a bound of 32, a list at
        // depth 31 is still converted and one at depth 32 is not, though a scalar there is.
        if (depth < max_depth) return list(content, depth + 1);
    } else if (tag == "M") {
        if (depth < max_depth) {
            if (auto map = members(content, depth + 1)) return AttributeValue{value::M{std::move(*map)}};
        }
    } else if (tag == "SS") {
        return set<value::SS>(content, text);
    } else if (tag == "NS") {
        return set<value::NS>(content, number);
    } else if (tag == "BS") {
        return set<value::BS>(content, binary);
    }
    return std::nullopt;
}

Record record(std::string_view line) {
    // Bounding the parse refuses a very deep line before the recursive conversion sees it.
    const auto read = models::json::parse_if(line, {.max_depth = max_json_depth + 1});
    // A second member next to Item invalidates the line instead of being ignored.
    if (!read || !read->is_object() || read->size() != 1) return std::nullopt;
    const json& parsed = *read;
    const auto item = parsed.find("Item");
    if (item == parsed.end()) return std::nullopt;
    // The item's own object does not count as a level, so its attributes start at 0.
    return members(*item, 0);
}

}  // namespace quoravin::services::dynamodb::imports::json_lines
