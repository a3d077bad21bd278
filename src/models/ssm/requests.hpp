// The Parameter Store requests decoded as whole records from their JSON: PutParameter, one
// element of "ParameterFilters" (ParameterFilter) and the "Tags" list of AddTagsToResource
// (TagList). Plain values, made per request.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/tag.hpp"

namespace quoravin::models::ssm {

// "Name" and "Value" are required texts; the optional texts read absent and null as none;
// "Overwrite" absent is false and null is refused; "Tags" absent is empty and null is refused,
// each tag an object with "Key" (required) and "Value" (absent or null: empty).
struct PutParameter {
    std::string name;
    std::string value;
    std::optional<std::string> type;
    bool overwrite = false;
    std::optional<std::string> description;
    std::optional<std::string> allowed_pattern;
    std::optional<std::string> tier;
    std::optional<std::string> data_type;
    std::optional<std::string> key_id;
    std::optional<std::string> policies;
    std::vector<tag::Tag> tags;
};

// "Key" (required), "Option" (absent or null: none, read as "Equals") and "Values" (absent:
// empty; null or a non-text element is refused).
struct ParameterFilter {
    std::string key;
    std::optional<std::string> option;
    std::vector<std::string> values;
};

// A list of tags as PutParameter reads its "Tags".
struct TagList {
    std::vector<tag::Tag> tags;
};

// The readers of routes::protocol::catalog_json::decode, through the shared member reader: a
// value that is not an object (a list for TagList), a missing required member or a member of the
// wrong type is "Missing or invalid request members" (models/aws/json_members.hpp).
// Members not named above are ignored.
void from_json(const nlohmann::json& value, PutParameter& request);
void from_json(const nlohmann::json& value, ParameterFilter& filter);
void from_json(const nlohmann::json& value, TagList& list);

}  // namespace quoravin::models::ssm
