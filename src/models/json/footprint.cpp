#include "models/json/footprint.hpp"

#include <map>
#include <vector>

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
