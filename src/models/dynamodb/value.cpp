/*
 * Implements comparison, ordering, key extraction and projection for attribute values and items.
 * Key values convert to and from attribute values, and primary keys are ordered by comparing their
 * key values, hash first. The functions that pick attributes out of an item skip names it lacks.
 */
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::value {

// Defined here rather than defaulted in the struct, since AttributeValue is still incomplete where
// L and M are declared.
bool L::operator==(const L& other) const { return value == other.value; }
bool M::operator==(const M& other) const { return value == other.value; }

bool AttributeValue::operator==(const AttributeValue& other) const {
    // Compares the base variants; comparing the objects themselves would call this operator again
    // without end.
    return variant() == other.variant();
}

std::string_view AttributeValue::tag() const {
    // Indexed by the variant's position, so the order must match the alternatives of Variant
    // exactly.
    static constexpr std::string_view tags[] = {"S", "N", "B", "BOOL", "NULL",
                                                "L", "M", "SS", "NS", "BS"};
    return tags[index()];
}

std::optional<KeyValue> AttributeValue::key_value() const {
    if (const auto* s = std::get_if<S>(this)) return KeyValue{*s};
    if (const auto* n = std::get_if<N>(this)) return KeyValue{*n};
    if (const auto* b = std::get_if<B>(this)) return KeyValue{*b};
    return std::nullopt;
}

AttributeValue KeyValue::attribute_value() const {
    return std::visit([](const auto& scalar) { return AttributeValue(scalar); }, value);
}

std::strong_ordering operator<=>(const KeyValue& left, const KeyValue& right) {
    // Different types are settled by position, so any S sorts before any N. Past this line both
    // sides hold the same type, which the std::get calls below depend on.
    if (left.value.index() != right.value.index()) return left.value.index() <=> right.value.index();
    if (const auto* n = std::get_if<N>(&left.value)) return n->value <=> std::get<N>(right.value).value;
    const std::string& a = left.value.index() == 0 ? std::get<S>(left.value).value
                                                    : std::get<B>(left.value).value;
    const std::string& b = right.value.index() == 0 ? std::get<S>(right.value).value
                                                     : std::get<B>(right.value).value;
    // std::string compares as unsigned bytes, a prefix first.
    return a <=> b;
}

std::strong_ordering operator<=>(const PrimaryKey& left, const PrimaryKey& right) {
    if (auto c = left.hash <=> right.hash; c != 0) return c;
    // Exactly one side has a range value here, and the side without it sorts first.
    if (left.range.has_value() != right.range.has_value()) {
        return left.range.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (!left.range) return std::strong_ordering::equal;
    return *left.range <=> *right.range;
}

Item PrimaryKey::item(const key::KeySchema& schema) const {
    Item out;
    out.emplace(schema.hash.name, hash.attribute_value());
    if (schema.range && range) out.emplace(schema.range->name, range->attribute_value());
    return out;
}

bool nests_within(const AttributeValue& value, std::size_t levels) {
    const auto* list = std::get_if<L>(&value);
    const auto* map = std::get_if<M>(&value);
    if (list == nullptr && map == nullptr) return true;
    // Even an empty list or map uses up a level. A list holding an empty map passes with levels 2,
    // but with 1 the map is reached at 0 and fails. Stopping here also bounds the recursion.
    if (levels == 0) return false;
    if (list != nullptr) {
        for (const auto& element : list->value) {
            if (!nests_within(element, levels - 1)) return false;
        }
        return true;
    }
    for (const auto& [name, member] : map->value) {
        if (!nests_within(member, levels - 1)) return false;
    }
    return true;
}

Item key_attributes(const Item& item, const key::KeySchema& schema) {
    Item out;
    if (auto it = item.find(schema.hash.name); it != item.end()) out.insert(*it);
    if (schema.range) {
        if (auto it = item.find(schema.range->name); it != item.end()) out.insert(*it);
    }
    return out;
}

Item project(const Item& item, const std::vector<AttributeName>& names) {
    Item out;
    for (const auto& name : names) {
        // Inserting a name that is already there changes nothing, so a repeated name is harmless;
        // the result is in name order, not list order.
        if (auto it = item.find(name); it != item.end()) out.insert(*it);
    }
    return out;
}

}  // namespace quoravin::models::dynamodb::value
