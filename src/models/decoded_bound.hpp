// The bound on what decoding a request body may hold: its decoded form (query pairs, a JSON
// value, an XML document) within a multiple of the body's bytes, besides an allowance every body
// has. Each decoder reckons the form's bytes from the text before decoding it and refuses a body
// past the bound; the text a decoded form holds never outgrows the body. Constants and a pure
// function; safe from any thread.
#pragma once

#include <cstddef>

#include "models/error.hpp"

namespace quoravin::models::decoded_bound {

// Ordinary members take three to fourteen times their text (named pairs, members, strings).
inline constexpr std::size_t multiple = 16;
// Small bodies are decoded whatever their shape.
inline constexpr std::size_t allowance = 1'048'576;

// True when a decoded form of `footprint` bytes stays within `times` the `body` bytes it was
// decoded from, beyond the allowance.
constexpr bool within(std::size_t footprint, std::size_t body, std::size_t times = multiple) {
    return footprint <= allowance || footprint - allowance <= times * body;
}

// The refusal of a body past the bound, in every protocol.
inline AwsError too_dense() {
    return AwsError("EntityTooLarge", "Request body holds too many members for its size", 413);
}

}  // namespace quoravin::models::decoded_bound
