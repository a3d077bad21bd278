// The resource tree of a REST API: which child may stand beside its siblings, how a resource is
// answered, and how a change of path part carries through the subtree. Functions over a tree
// that the caller holds under the API lock; they keep no state of their own.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "models/apigateway/records.hpp"

namespace quoravin::services::apigateway::resources {

using models::apigateway::Resource;
using models::apigateway::ResourceMap;

// Whether `part` may be a new child of `parent_id`, walking the tree in identifier order: a
// sibling with the same part gives 409 "ConflictException" "Resource already exists"; a sibling
// with a variable part, when `part` is one too, 400 "A sibling variable path exists". The first
// sibling that meets either decides. `except` names a resource left out of the walk (none: "").
void validate_sibling(const ResourceMap& resources, std::string_view parent_id,
                      std::string_view part, std::string_view except = {});

// The reply form: the record with "resourceMethods" (each method's reply form) when the resource
// has any method.
nlohmann::json render(const Resource& resource);

// Moves the subtree at `old_path` to `new_path`: the resource at that path and every descendant
// get the new prefix; a resource that merely shares the leading characters ("/ab" for "/a")
// stays.
void move_subtree(ResourceMap& resources, std::string_view old_path, std::string_view new_path);

}  // namespace quoravin::services::apigateway::resources
