// The two ways a service's state reaches into one of its keyed maps: the record under a key, or
// none, and an entry set to a value or erased when there is none. Templates over the caller's
// map; as safe to share as the map is.
#pragma once

#include <optional>
#include <utility>

namespace quoravin::models {

// The record the pointer under `key` points to; null when `map` has no such key.
template <class Map, class Key>
auto pointee_at(const Map& map, const Key& key) -> decltype(map.begin()->second.get()) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.get();
}

// Sets the entry `key` of `map` to `value`, or erases it when `value` is null.
template <class Map, class Key, class Pointer>
void set_or_erase(Map& map, const Key& key, Pointer value) {
    if (value) {
        map[key] = std::move(value);
    } else {
        map.erase(key);
    }
}

// Sets the entry `key` of `map` to `value`'s value, or erases it when there is none.
template <class Map, class Key, class Value>
void set_or_erase(Map& map, const Key& key, const std::optional<Value>& value) {
    if (value) {
        map[key] = *value;
    } else {
        map.erase(key);
    }
}

}  // namespace quoravin::models
