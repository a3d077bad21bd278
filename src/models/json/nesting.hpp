// How deeply a JSON value nests, counted without recursion: for values that grow by composition
// rather than by reading (a state machine's data), which must be held to the depth the reader
// accepts before any recursive writer or comparer sees them. A pure function, safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

namespace quoravin::models::json {

// The deepest nesting the reader accepts with its default options.
std::size_t readable_depth();

// The nesting of `value`: 0 for a scalar, 1 for an array or object of scalars (or an empty one),
// one more than its deepest element or member otherwise. Counting stops as soon as it passes
// `limit` and returns a number past it; what is still unseen is not looked at.
std::size_t nesting(const nlohmann::json& value, std::size_t limit);

}  // namespace quoravin::models::json
