// How a request path finds its resource in a deployed tree: templates split into segments, a
// literal segment before a variable before a greedy variable at the first place two templates
// differ, the later resource in identifier order on a tie. Pure functions over a tree the caller
// holds; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/apigateway/records.hpp"
#include "services/apigateway/mapping.hpp"

namespace quoravin::services::apigateway::matching {

struct Match {
    // Points into the tree given to `resource`.
    const models::apigateway::Resource* resource = nullptr;
    mapping::PathParameters parameters;
};

// The path's segments: leading and trailing "/" removed, split at every "/" with empty segments
// kept ("" and "/" give one empty segment).
std::vector<std::string_view> split(std::string_view path);

// The segments of a path-form request's path within its stage (`split`), each percent-decoded
// ("+" kept) after the split, so that a "%2F" stays inside its segment: what its method is
// selected on.
std::vector<std::string> decoded_segments(std::string_view path);
// Views of `segments`, which must outlive them.
std::vector<std::string_view> views(const std::vector<std::string>& segments);

// "/" and the segments joined by "/" ("/" for none or one empty segment). For the segments a
// request's method is selected on, this is the path execute-api:Invoke is decided on: the path
// of the resource they match with its variables filled as requested, so that every spelling of
// a path that selects a method ("/%61dmin", "//admin", "/admin/") is decided as that path
// ("/admin").
std::string joined(const std::vector<std::string_view>& segments);

// The best matching resource of `resources` for `path` with the values of its variables; none
// when no template matches. Resources whose "path" is not a text take no part.
std::optional<Match> resource(const models::apigateway::ResourceMap& resources,
                              std::string_view path);
// The same through the tree's index, for a path already split (`split`, each segment decoded as
// the caller needs): only the resources whose first template segment can take the request's
// first segment are tried.
std::optional<Match> resource(const models::apigateway::ResourceIndex& index,
                              const std::vector<std::string_view>& segments);

// The index of `resources`, pointing into it.
std::shared_ptr<const models::apigateway::ResourceIndex> index(
    const models::apigateway::ResourceMap& resources);

}  // namespace quoravin::services::apigateway::matching
