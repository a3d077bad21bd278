// Report filters: a configuration's `Filter` as decoded from the request (any of `Prefix`,
// `Tag`, `Tags`, `And`), checked when it is stored and matched against object versions when a
// report is produced. Pure functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "models/tag.hpp"

namespace quoravin::services::s3::reports {

// Deepest `And` nesting `validate_filter` accepts (and `matches_filter` then walks).
inline constexpr int max_filter_depth = 32;

// True when the version (its key and tags) passes the filter; null matches everything.
bool matches_filter(const nlohmann::json& filter, std::string_view key,
                    const std::vector<models::tag::Tag>& tags);

// Nothing for null or a valid filter. Throws "InvalidArgument" "Invalid reporting
// configuration" (400) for a filter that is no object, a `Tags` that is no array or an element
// without texts `Key` and `Value`; "NotImplemented" "Unsupported report filter" (501) for any
// other fault (an unknown member, a `Prefix` that is no text …), members checked in byte order.
void validate_filter(const nlohmann::json& filter);

}  // namespace quoravin::services::s3::reports
