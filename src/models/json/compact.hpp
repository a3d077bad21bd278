// A value's compact text, as `dump()` writes it, byte for byte, without nlohmann's escaping one
// character at a time: for the large documents that are written or measured under a lock.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace quoravin::models::json {

// Appends `value.dump()` to `out`. A string that is not UTF-8 goes through `dump()` itself, which
// refuses it as it would have (nlohmann's type_error 316); `out` then holds a part of the text.
void append_compact(std::string& out, const nlohmann::json& value);

// `value.dump()`.
std::string compact_text(const nlohmann::json& value);

// `value.dump().size()`, without writing the text; refuses what `dump()` refuses.
std::size_t compact_length(const nlohmann::json& value);

}  // namespace quoravin::models::json
