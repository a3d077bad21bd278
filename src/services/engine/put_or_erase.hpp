// put_or_erase: the one write of a keyed map that books and their changes make — a value under
// its key, or, for a null pointer or an empty optional, the key removed. Works on any map with
// `insert_or_assign` and `erase` (std::map, the persistent maps of models/). Stateless; as safe
// as the map it writes.
#pragma once

#include <optional>
#include <utility>

namespace quoravin::services::engine {

// `value` (a pointer, or anything that tests as one) under `key`; a null one removes the key.
template <class Map, class Key, class Value>
void put_or_erase(Map& map, const Key& key, Value value) {
    if (value) {
        map.insert_or_assign(key, std::move(value));
    } else {
        map.erase(key);
    }
}

// The value `value` holds under `key`; none removes the key.
template <class Map, class Key, class Value>
void put_or_erase(Map& map, const Key& key, std::optional<Value> value) {
    if (value) {
        map.insert_or_assign(key, std::move(*value));
    } else {
        map.erase(key);
    }
}

}  // namespace quoravin::services::engine
