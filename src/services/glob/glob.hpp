// Wildcard matching with "*" (any run of characters) and "?" (one character) over whole texts,
// as EC2 filter values and log-event checks use it. A pure function, safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::services::glob {

// True when all of `text` matches all of `pattern`, comparing Unicode characters
// case-sensitively; every other pattern character, "\" included, matches only itself. Runs in
// time pattern length × text length and memory linear in the text, without backtracking.
bool glob(std::string_view pattern, std::string_view text);

}  // namespace quoravin::services::glob
