/*
 * Measures items and values by mutual recursion: item_bytes adds each name's length to value_bytes
 * of its value, and value_bytes goes back into itself or item_bytes for nested values.
 */
#include "models/dynamodb/size.hpp"

namespace quoravin::models::dynamodb::size {

std::uint64_t number_bytes(const Number& number) {
    const std::uint64_t digits = number.is_zero() ? 1 : number.digits().size();
    // Integer division rounds the half up: 5 digits give 6 / 2 + 1 = 4 bytes, 4 digits give 5 / 2
    // + 1 = 3, and zero gives 2.
    return (digits + 1) / 2 + 1;
}

std::uint64_t value_bytes(const AttributeValue& value) {
    using namespace value;
    if (const auto* s = std::get_if<S>(&value)) return s->value.size();
    if (const auto* n = std::get_if<N>(&value)) return number_bytes(n->value);
    if (const auto* b = std::get_if<B>(&value)) return b->value.size();
    if (std::holds_alternative<Bool>(value) || std::holds_alternative<Null>(value)) return 1;
    if (const auto* l = std::get_if<L>(&value)) {
        // Three bytes for the container and one per element, on top of the elements: two booleans
        // give 3 + 2 + 2 = 7, and an empty one still costs 3.
        std::uint64_t total = 3 + l->value.size();
        for (const auto& element : l->value) total += value_bytes(element);
        return total;
    }
    // Same overhead, with the names added by item_bytes: one entry "ab" holding a boolean gives 3
    // + 1 + 2 + 1 = 7.
    if (const auto* m = std::get_if<M>(&value)) return 3 + m->value.size() + item_bytes(m->value);
    if (const auto* ss = std::get_if<SS>(&value)) {
        // Unlike the nested containers above, sets add no overhead, only their members.
        std::uint64_t total = 0;
        for (const auto& member : ss->value) total += member.size();
        return total;
    }
    if (const auto* ns = std::get_if<NS>(&value)) {
        std::uint64_t total = 0;
        for (const auto& member : ns->value) total += number_bytes(member);
        return total;
    }
    std::uint64_t total = 0;
    // The last alternative is taken without a test; std::get throws if the variant holds a kind
    // that no branch above handles.
    for (const auto& member : std::get<BS>(value).value) total += member.size();
    return total;
}

std::uint64_t item_bytes(const Item& item) {
    std::uint64_t total = 0;
    for (const auto& [name, value] : item) total += name.size() + value_bytes(value);
    return total;
}

}  // namespace quoravin::models::dynamodb::size
