// The rules of resource path parts and resource paths: which texts may name a resource under its
// parent, which of them are variables, and how a path follows from its parent's. Stateless
// functions over plain texts, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::apigateway::resources {

// A literal part (ASCII letters, digits, ".", "_", "-"), a variable "{name}" or a greedy
// "{name+}", where a name is ASCII letters, digits and "_". Anything else, the empty text
// included, is refused with "BadRequestException" (400) "Invalid pathPart".
void validate_part(std::string_view part);

// Whether a part is a variable or greedy one as far as siblings are concerned: it begins with "{".
bool is_variable(std::string_view part);

// Whether a part is greedy, so that nothing may be created under it: it ends with "+}".
bool is_greedy(std::string_view part);

// The path of a child with `part` under a parent at `parent_path`: the parent's path without its
// trailing "/", then "/", then the part (so a child of the root "/" is "/part").
std::string child_path(std::string_view parent_path, std::string_view part);

// Whether `path` is `root` itself or lies below it ("/a/b" under "/a", never "/ab").
bool within(std::string_view path, std::string_view root);

}  // namespace quoravin::services::apigateway::resources
