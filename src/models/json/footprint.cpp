#include "models/json/footprint.hpp"

#include <bitset>
#include <map>
#include <vector>

#include "models/json/reader.hpp"
#include "models/json/structure.hpp"

namespace quoravin::models::json {

namespace {

using nlohmann::json;

// A red-black tree node's links and colour, before its key and value.
constexpr std::size_t tree_node_links = 32;

// The bytes a value owns beyond its own object.
std::size_t owned(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return sizeof(json::string_t) + allocation_overhead +
                   string_heap(value.get_ref<const json::string_t&>());
        case json::value_t::object: {
            std::size_t total = sizeof(json::object_t) + allocation_overhead;
            for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
                total += member_footprint(key, member);
            }
            return total;
        }
        case json::value_t::array: {
            const auto& elements = value.get_ref<const json::array_t&>();
            std::size_t total = sizeof(json::array_t) + allocation_overhead;
            if (elements.capacity() > 0) {
                total += elements.capacity() * sizeof(json) + allocation_overhead;
            }
            for (const auto& element : elements) total += owned(element);
            return total;
        }
        case json::value_t::binary:
            return sizeof(json::binary_t) + allocation_overhead +
                   value.get_ref<const json::binary_t&>().capacity() + allocation_overhead;
        default:
            return 0;
    }
}

}  // namespace

std::size_t text_footprint(std::string_view text) {
    // Whether each open container is an array.
    constexpr std::size_t tracked = 256;
    const std::size_t max_depth = ReadOptions{}.max_depth;
    std::bitset<tracked> arrays;
    std::size_t depth = 0;
    const auto in_array = [&] { return depth > 0 && depth <= tracked && arrays[depth - 1]; };
    // Where an object's next string is a member's name rather than its value.
    bool expect_name = false;
    // An element's slot in its array, which holds up to twice its elements as it grows and,
    // while it moves, its old room besides.
    constexpr std::size_t element = 3 * sizeof(json);
    constexpr std::size_t member =
        tree_node_links + sizeof(std::string) + sizeof(json) + allocation_overhead;
    constexpr std::size_t container = sizeof(json::object_t) + allocation_overhead;
    constexpr std::size_t string_value = sizeof(json::string_t) + 2 * allocation_overhead;
    // The root's value, and every text's characters once (a string's heap never outgrows the
    // text it was read from).
    std::size_t total = sizeof(json) + text.size();
    visit_structure(text, [&](char c) {
        switch (c) {
            case '"':
                if (!expect_name) total += string_value;
                expect_name = false;
                break;
            case '{':
            case '[':
                // The reader refuses the text here, having built only what came before.
                if (depth + 1 >= max_depth) return false;
                total += container;
                if (depth < tracked) arrays[depth] = c == '[';
                ++depth;
                // The first element of an array (an empty one overcounts by one).
                if (c == '[') total += element;
                expect_name = c == '{';
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                expect_name = false;
                break;
            case ',':
                total += in_array() ? element : 0;
                expect_name = !in_array();
                break;
            case ':':
                total += member;
                break;
            default:
                break;
        }
        return true;
    });
    return total;
}

std::size_t string_heap(const std::string& text) {
    // libstdc++ keeps up to 15 characters in the object itself.
    constexpr std::size_t small = 15;
    return text.capacity() > small ? text.capacity() + 1 + allocation_overhead : 0;
}

std::size_t footprint(const json& value) { return sizeof(json) + owned(value); }

std::size_t member_footprint(const std::string& key, const json& value) {
    return tree_node_links + sizeof(std::string) + allocation_overhead + string_heap(key) +
           footprint(value);
}

}  // namespace quoravin::models::json
