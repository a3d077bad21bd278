// The DynamoDB value model: AttributeValue (one attribute of any type), KeyValue (a scalar key
// value), PrimaryKey (an item's key with its total order) and Item (an attribute map). Plain data:
// copies are deep; an Item is meant to be stored as std::shared_ptr<const Item> and shared
// read-only between threads.
//
// Stable for other modules (signatures kept from here on): the ten alternatives and their order,
// AttributeValue's members, KeyValue, PrimaryKey, Item and the free functions below.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/number.hpp"

namespace quoravin::models::dynamodb::value {

struct AttributeValue;

// The ten alternatives, one struct each so that S and B (both byte strings) stay apart. Each
// holds its payload in `value`. Sets are true sets, kept sorted (SS and BS by unsigned bytes,
// NS numerically); maps are ordered by the bytes of the names.
struct S {
    std::string value;
    bool operator==(const S&) const = default;
};
struct N {
    Number value;
    bool operator==(const N&) const = default;
};
struct B {
    std::string value;
    bool operator==(const B&) const = default;
};
struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};
struct L {
    std::vector<AttributeValue> value;
    bool operator==(const L& other) const;
};
struct M {
    std::map<AttributeName, AttributeValue> value;
    bool operator==(const M& other) const;
};
struct SS {
    std::set<std::string> value;
    bool operator==(const SS&) const = default;
};
struct NS {
    std::set<Number> value;
    bool operator==(const NS&) const = default;
};
struct BS {
    std::set<std::string> value;
    bool operator==(const BS&) const = default;
};

using Variant = std::variant<S, N, B, Bool, Null, L, M, SS, NS, BS>;

struct KeyValue;

struct AttributeValue : Variant {
    using Variant::Variant;
    using Variant::operator=;

    // The type tag as DynamoDB writes it: "S", "N", "B", "BOOL", "NULL", "L", "M", "SS", "NS",
    // "BS".
    std::string_view tag() const;
    // The key value of an S, N or B value; nothing for every other type.
    std::optional<KeyValue> key_value() const;
    // The DynamoDB JSON form: one member named by the tag; numbers as canonical text, bytes as
    // standard base64, map members in byte order of the names.
    nlohmann::json to_json() const;

    const Variant& variant() const { return *this; }
    Variant& variant() { return *this; }

    // Same type and equal content (numbers numerically, sets as sets).
    bool operator==(const AttributeValue& other) const;
};

// An item, or a key as a request writes it: attribute name to value, ordered by name.
using Item = std::map<AttributeName, AttributeValue>;

// A scalar key value, S, N or B in that order; ordered by type first, then S and B by unsigned
// bytes (a prefix first) and N numerically.
struct KeyValue {
    std::variant<S, N, B> value;

    AttributeValue attribute_value() const;
    bool operator==(const KeyValue&) const = default;
    friend std::strong_ordering operator<=>(const KeyValue& left, const KeyValue& right);
};

// An item's key: the hash value and an optional range value. A missing range value sorts before
// any present one.
struct PrimaryKey {
    KeyValue hash;
    std::optional<KeyValue> range;

    // The key as an item: the hash attribute and, when the schema has a range element and the
    // key a range value, the range attribute.
    Item item(const key::KeySchema& schema) const;

    bool operator==(const PrimaryKey&) const = default;
    friend std::strong_ordering operator<=>(const PrimaryKey& left, const PrimaryKey& right);
};

// At most this many levels of L and M values nest in one attribute: {"a": {"L": [{"M": {}}]}}
// has two. Every value is held to it where it enters (a request, an update's result, an import
// line); that is what lets the recursive readers, writers, comparers and copies of values walk
// them on a request thread's stack.
inline constexpr std::size_t max_nesting = 32;

// Whether at most `levels` levels of L and M values nest in `value`; looks at most one level
// deeper than `levels`, so it is safe on a value of any depth.
bool nests_within(const AttributeValue& value, std::size_t levels = max_nesting);

// The sub-item of the schema's key attributes that the item has.
Item key_attributes(const Item& item, const key::KeySchema& schema);
// The sub-item of the listed names that the item has; a name listed twice gives one entry.
Item project(const Item& item, const std::vector<AttributeName>& names);
// An item as DynamoDB JSON: an object from attribute name to the value's to_json.
nlohmann::json to_json(const Item& item);

}  // namespace quoravin::models::dynamodb::value

namespace quoravin::models::dynamodb {
using value::AttributeValue;
using value::Item;
using value::KeyValue;
using value::max_nesting;
using value::PrimaryKey;
}  // namespace quoravin::models::dynamodb
