// The string members at the top level of a journal payload's compact JSON text, read without
// parsing the rest of it: what a sink needs to place a record (its region, source and time)
// while it passes the text on as it is. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::observability {

// For each of `names`, the value of the top-level member of that name when it is a string
// (the last one when a name repeats), else none. Nothing at all when `text` does not read as
// one JSON object (then the caller parses it whole). Nested values are skipped by counting their
// brackets, so damage inside one may pass unnoticed: meant for texts the journal wrote. The cost
// is one pass over the text, without recursion.
std::optional<std::vector<std::optional<std::string>>> top_level_strings(
    std::string_view text, std::span<const std::string_view> names);

}  // namespace quoravin::services::observability
