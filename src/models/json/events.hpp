// Reading a JSON text as a stream of events into a handler of the JSON library's SAX interface,
// for readers that keep less than the whole value (S3 Select's rows), under the reader's nesting
// bound. Stateless; safe from any thread with a handler of its own.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quoravin::models::json {

// Feeds the events of `text` to `handler`: true when the text read whole, false when it is no
// JSON, when the handler stopped, or when an array or object opened max_depth deep (so at most
// max_depth - 1 levels nest, as with ReadOptions::max_depth).
bool parse_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& handler,
                  std::size_t max_depth = 128);

}  // namespace quoravin::models::json
