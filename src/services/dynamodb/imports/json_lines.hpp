// DynamoDB JSON lines of imports: one {"Item":{…}} object per line, values in DynamoDB JSON with
// strict types (numbers as strings, NULL only true, sets non-empty without duplicates) and L/M
// nesting below 32 levels. Stateless functions, safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "services/dynamodb/imports/record.hpp"

namespace quoravin::services::dynamodb::imports::json_lines {

// Levels of L and M an attribute may nest (the outermost at depth 0): the value model's bound.
inline constexpr int max_depth = static_cast<int>(models::dynamodb::max_nesting);

// One line as an item, or an invalid record.
Record record(std::string_view line);
// One DynamoDB JSON value at `depth`, or nothing when it does not convert.
std::optional<models::dynamodb::AttributeValue> attribute(const nlohmann::json& value, int depth);

}  // namespace quoravin::services::dynamodb::imports::json_lines
