// The system's JSON reader: strict RFC 8259 text into nlohmann::json values, with error texts
// and positions of the form "EOF while parsing an object at line 1 column 1". Object members
// come out ordered by name; a repeated member keeps its last value. Stateless functions, safe to
// call from any thread. For reading records directly, see Cursor (models/json/cursor.hpp).
// Every JSON text the system reads goes through here (or through Cursor), so that no value it
// holds nests past the bound that its recursive writers, copies and comparisons can take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/json/cursor.hpp"

namespace quoravin::models::json {

struct ReadOptions {
    // Opening the max_depth-th nested array or object fails with "recursion limit exceeded".
    std::size_t max_depth = 128;
    // When true, reading stops after the root value and what follows is not examined;
    // otherwise only white space may follow ("trailing characters").
    bool stop_after_root = false;
    // When set, receives the JSON Pointer (RFC 6901) of every member whose name occurs again in
    // its object, once per repetition, for readers whose records refuse repeated names.
    std::vector<std::string>* repeated_members = nullptr;
};

// At most how many values (members' values, array elements, the root) `text` holds if it is
// JSON, counted from its separators outside strings without reading it: a bound to check before
// a text of many tiny values is read into as many nodes.
std::size_t values_at_most(std::string_view text);

// Reads one JSON document. Strings must be valid UTF-8. Throws SyntaxError.
nlohmann::json parse(std::string_view text, const ReadOptions& options = {});

// The nesting bound for records the system wrote itself around values it read (a journal entry
// holding a request's members, a stored document holding a policy): room for their own levels
// above the default bound, which the values inside already kept.
inline constexpr std::size_t record_depth = 256;

// `parse` for a caller that answers any fault with its own refusal: none when `text` does not
// read.
std::optional<nlohmann::json> parse_if(std::string_view text, const ReadOptions& options = {});

// Reads one value at the cursor into a DOM value.
nlohmann::json read_value(Cursor& cursor);

}  // namespace quoravin::models::json
