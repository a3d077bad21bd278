// Patch operations: the input of every API Gateway update, a list "patchOperations" of
// {"op", "path", "value"} (requests.hpp) applied to one JSON record, each update allowing its own
// top-level members. Pure functions; the caller holds the lock that guards the record.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/apigateway/requests.hpp"

namespace quoravin::services::apigateway::patch {

// Where an operation's "path" points: the top-level member and the key within it ("~1" and
// "~0" unescaped; empty for the member itself, as "/member" and "/member/" both name it).
struct Location {
    std::string member;
    std::string key;
};

// The location of `path`; throws 400 "Invalid patch path" when it does not begin with "/".
// Every reader of a patch (the operations themselves, the decisions on what they would store)
// reads its paths through this one function.
Location location(std::string_view path);

// Applies the operations in order to a copy of `record` and installs the copy only when every
// one succeeded; throws AwsError (400 "BadRequestException", "Missing patchOperations" for no
// list) leaving `record` unchanged. Paths are "/member" or "/member/key" (key unescaped "~1"
// then "~0"); only `allowed` members, and keys only on map members and "binaryMediaTypes".
void apply(nlohmann::json& record, const PatchOperations& operations,
           const std::vector<std::string_view>& allowed);

// The value to store for the text `value` of member `member` of `record`: a boolean or an
// integer where the member holds one or is one of the typed members, else the text. Throws 400
// "Invalid boolean" or "Invalid number".
nlohmann::json scalar(const nlohmann::json& record, std::string_view member,
                      std::string_view value);

}  // namespace quoravin::services::apigateway::patch
