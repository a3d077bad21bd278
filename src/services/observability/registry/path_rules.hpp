// Matching of REST paths against the rule tables with which services name their operations by
// method and path, and by which their request layers route. A pattern's segment "{Name}" stands
// for any one segment and names it; a last segment "{Name*}" stands for any number of segments,
// none included. A rule's method "*" stands for any method. Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::services::observability::registry::paths {

using Segments = std::vector<std::string_view>;

// The path without its leading and trailing "/", split at "/".
Segments split(std::string_view path);

// True when the segments are exactly the pattern's, each placeholder standing for what it may.
bool matches(const Segments& segments, std::string_view pattern);

struct Rule {
    std::string_view method;
    std::string_view pattern;
    std::string_view name;
};

// The name of the first rule of `method` (or "*") whose pattern the segments match.
std::optional<std::string_view> find(std::span<const Rule> rules, std::string_view method,
                                     const Segments& segments);

// The rule a request matched and the segments its placeholders stand for (views into the
// segments matched, valid while they are). A "{Name*}" tail names nothing.
struct Match {
    const Rule* rule = nullptr;
    std::vector<std::pair<std::string_view, std::string_view>> values;

    std::string_view name() const { return rule->name; }
    // The segment the placeholder `placeholder` stood for; nothing when the rule has none.
    std::optional<std::string_view> value(std::string_view placeholder) const;
    // The same for a placeholder the rule is known to have; std::out_of_range otherwise.
    std::string_view at(std::string_view placeholder) const;
};

// The first rule of `method` (or "*") whose pattern the segments match, with its values.
std::optional<Match> match(std::span<const Rule> rules, std::string_view method,
                           const Segments& segments);

// The segments below a version prefix, or nothing when the path does not start with it.
std::optional<Segments> below(const Segments& segments, std::string_view version);

// The segment that follows exactly these leading segments, or nothing.
std::optional<std::string> after(const Segments& segments,
                                 std::initializer_list<std::string_view> prefix);

}  // namespace quoravin::services::observability::registry::paths
