// What a JSON value holds in memory, estimated from how libstdc++ lays out nlohmann's containers:
// for bounds on what a catalog keeps, so that many small values count for what they take rather
// than for their text. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::models::json {

// What one heap allocation costs beyond the bytes asked for: malloc's header and rounding.
inline constexpr std::size_t allocation_overhead = 16;

// The heap bytes a string holds beyond its own object (none for a text in its small buffer).
std::size_t string_heap(const std::string& text);

// The bytes `value` holds: its own object and everything it owns.
std::size_t footprint(const nlohmann::json& value);

// The bytes one member of a std::map<std::string, json> holds: its tree node with the key and
// the value, and what both own.
std::size_t member_footprint(const std::string& key, const nlohmann::json& value);

// At most the bytes that `parse(text)` would hold, reckoned from the text's separators, brackets
// and quotes without reading it (an array's room as it grows included): a bound to check before
// a text of many tiny values is read into many times its size. Linear in the text; never fails.
std::size_t text_footprint(std::string_view text);

}  // namespace quoravin::models::json
