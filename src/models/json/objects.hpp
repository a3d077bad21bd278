// The JSON objects a stored record writes for its maps: one member per entry, under the entry's
// key, in the map's order. Pure templates over the caller's map; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::models::json {

// An object of `map`'s entries, each value written by `write`; {} for an empty map.
template <class Map, class Write>
nlohmann::json object_of(const Map& map, Write&& write) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : map) out[key] = write(value);
    return out;
}

// An object of a map of [time, value] pairs, each entry a two-element array, which
// `Fields::timed` reads back.
template <class Map>
nlohmann::json timed_entries(const Map& map) {
    return object_of(map, [](const auto& entry) {
        return nlohmann::json::array({entry.first, entry.second});
    });
}

}  // namespace quoravin::models::json
