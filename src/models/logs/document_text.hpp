// The "logs" catalog document written as its compact JSON text straight from a LogsState, piece
// by piece: the text document(state).dump() gives, without the JSON value or the whole text ever
// being held. Pure functions over a state that the caller keeps unchanged meanwhile (a copy);
// safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/logs/records.hpp"

namespace quoravin::models::logs {

// Hands the text to `sink` in pieces of about a mebibyte. Throws std::runtime_error for text
// that is not UTF-8 (which the compact dump refuses too).
void document_text(const LogsState& state, const std::function<void(std::string_view)>& sink);

// Where a document written in pieces finds what it names instead of holding it.
struct DocumentPieces {
    // The piece that holds a chunk's events and the chunk's place in it.
    std::function<std::pair<std::string_view, std::size_t>(const Chunk&)> chunk;
    // The pieces of the producer keys, each with the least time it holds keys of (ascending).
    std::vector<std::pair<std::string, std::int64_t>> producers;
};
// As document_text(state, sink), with each stream's events named by their chunks'
// ("chunks":[[piece,place],…] in place of "events") and the producer keys by their pieces
// ("producer_pieces":[[piece,least time],…] in place of "producer_ids"); load(document, source)
// reads it back.
void document_text(const LogsState& state, const std::function<void(std::string_view)>& sink,
                   const DocumentPieces& pieces);
// The text of a piece of chunks: [[events of a chunk],…], in the order given.
void chunks_text(const std::vector<const Chunk*>& chunks,
                 const std::function<void(std::string_view)>& sink);
// The text of a piece of producer keys: {key:time,…}, in the order given.
void producers_text(const std::vector<std::pair<std::string_view, std::int64_t>>& keys,
                    const std::function<void(std::string_view)>& sink);

}  // namespace quoravin::models::logs
