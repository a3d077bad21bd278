// Builders for tests of DynamoDB table state: attribute and key values from text, stored items,
// and the description of a table Music (Artist HASH S, SongTitle RANGE S) with a global index
// ByAlbum (Album HASH S, Year RANGE N, ALL) and a local index ByPrice (Artist HASH, Price RANGE N,
// KEYS_ONLY). Plain values.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "models/dynamodb/index.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::test_support::ddb {

namespace value = models::dynamodb::value;
using models::dynamodb::AttributeValue;
using models::dynamodb::Item;
using models::dynamodb::KeyValue;
using models::dynamodb::PrimaryKey;
using models::dynamodb::StoredItem;
using models::dynamodb::StoredItemPtr;

inline models::dynamodb::number::Number number(std::string_view text) {
    return std::get<models::dynamodb::number::Number>(
        models::dynamodb::number::Number::parse(text));
}
inline AttributeValue s(std::string text) { return value::S{std::move(text)}; }
inline AttributeValue n(std::string_view text) { return value::N{number(text)}; }
inline AttributeValue b(std::string bytes) { return value::B{std::move(bytes)}; }
inline KeyValue key_s(std::string text) { return KeyValue{value::S{std::move(text)}}; }
inline KeyValue key_n(std::string_view text) { return KeyValue{value::N{number(text)}}; }
inline KeyValue key_b(std::string bytes) { return KeyValue{value::B{std::move(bytes)}}; }

inline PrimaryKey key(std::string hash, std::optional<std::string> range = std::nullopt) {
    PrimaryKey out{key_s(std::move(hash)), std::nullopt};
    if (range) out.range = key_s(std::move(*range));
    return out;
}

inline StoredItemPtr stored(Item item) { return StoredItem::make(std::move(item)); }

inline models::dynamodb::index::IndexDescription index(
    std::string name, models::dynamodb::index::IndexKind kind,
    models::dynamodb::key::KeySchema keys, models::dynamodb::index::ProjectionType projection) {
    models::dynamodb::index::IndexDescription out;
    out.name = std::move(name);
    out.kind = kind;
    out.key_schema = std::move(keys);
    out.projection.type = projection;
    out.status = models::dynamodb::index::IndexStatus::ACTIVE;
    return out;
}

inline models::dynamodb::table::TableDescription music_table(bool with_indexes = true) {
    using models::dynamodb::index::IndexKind;
    using models::dynamodb::index::ProjectionType;
    using models::dynamodb::key::ScalarType;
    models::dynamodb::table::TableDescription out;
    out.name = "Music";
    out.arn = "arn:aws:dynamodb:us-east-1:123456789012:table/Music";
    out.id = "music-id";
    out.status = models::dynamodb::table::TableStatus::ACTIVE;
    out.key_schema = {{"Artist", ScalarType::S}, {{"SongTitle", ScalarType::S}}};
    if (with_indexes) {
        out.indexes.push_back(index("ByAlbum", IndexKind::Global,
                                    {{"Album", ScalarType::S}, {{"Year", ScalarType::N}}},
                                    ProjectionType::ALL));
        out.indexes.push_back(index("ByPrice", IndexKind::Local,
                                    {{"Artist", ScalarType::S}, {{"Price", ScalarType::N}}},
                                    ProjectionType::KEYS_ONLY));
    }
    return out;
}

// A Music item with the given song and optional index attributes.
inline Item song(std::string artist, std::string title) {
    return Item{{"Artist", s(std::move(artist))}, {"SongTitle", s(std::move(title))}};
}

}  // namespace quoravin::test_support::ddb
