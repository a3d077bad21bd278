// Decoding of the members that name a table or a resource, with AWS's name rules: the pattern
// [a-zA-Z0-9_.-]+ and lengths counted in characters (3 to 255 for a new table, 1 to 255 for an
// existing one). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/dynamodb/names.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::names {

using models::dynamodb::TableRef;
using models::violations::Violations;

// The pattern violation of a name that is empty or has a character outside the set; at most one.
Violations pattern(std::string_view name, std::string_view member);
// A name that refers to an existing table: the minimum length alone for an empty name, else the
// pattern and then the maximum length 255.
Violations existing_name(std::string_view name, std::string_view member);

// The TableName of a table to create. Throws AwsError.
std::string created_table_name(const DynamoInput& input);
// TableName as a table ARN (no name rule) or as a name of an existing table. Throws AwsError.
TableRef table_ref(const DynamoInput& input);
// ResourceArn of the tag operations, unexamined; missing is "Invalid TableArn". Throws AwsError.
std::string tagged_arn(const DynamoInput& input);
// A required text member; missing is the counted null violation at `path`. Throws AwsError.
std::string member(const DynamoInput& input, std::string_view name, std::string_view path);
// "The parameter '{member}' is required but was not present in the request".
AwsError required(std::string_view member);

}  // namespace quoravin::routes::dynamodb::decode::names
