// Matching of REST paths against the rule tables with which services name their operations by
// method and path ("{x}" stands for any one segment). Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::observability::registry::paths {

using Segments = std::vector<std::string_view>;

// The path without its leading and trailing "/", split at "/".
Segments split(std::string_view path);

// True when the segments are exactly the pattern's, "{x}" standing for any one segment.
bool matches(const Segments& segments, std::string_view pattern);

struct Rule {
    std::string_view method;
    std::string_view pattern;
    std::string_view name;
};

// The name of the first rule of `method` whose pattern the segments match.
std::optional<std::string_view> find(std::span<const Rule> rules, std::string_view method,
                                     const Segments& segments);

// The segments below a version prefix, or nothing when the path does not start with it.
std::optional<Segments> below(const Segments& segments, std::string_view version);

// The segment that follows exactly these leading segments, or nothing.
std::optional<std::string> after(const Segments& segments,
                                 std::initializer_list<std::string_view> prefix);

}  // namespace quoravin::services::observability::registry::paths
