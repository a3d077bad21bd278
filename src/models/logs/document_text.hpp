// The "logs" catalog document written as its compact JSON text straight from a LogsState, piece
// by piece: the text document(state).dump() gives, without the JSON value or the whole text ever
// being held. Pure functions over a state that the caller keeps unchanged meanwhile (a copy);
// safe from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "models/logs/records.hpp"

namespace quoravin::models::logs {

// Hands the text to `sink` in pieces of about a mebibyte. Throws std::runtime_error for text
// that is not UTF-8 (which the compact dump refuses too).
void document_text(const LogsState& state, const std::function<void(std::string_view)>& sink);

}  // namespace quoravin::models::logs
