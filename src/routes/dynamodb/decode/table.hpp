// Decoding of CreateTable, UpdateTable and ListTables bodies into their request records, each
// member checked on its own with AWS's wording; how the members fit together is the service's
// business. A failure ends decoding at once; violations are gathered in a fixed order and thrown
// as one counted ValidationException. Stateless; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/requests.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/members.hpp"

namespace quoravin::routes::dynamodb::decode::table {

using members::Checked;
using models::dynamodb::key::AttributeDefinition;
using models::dynamodb::key::KeySchemaElement;
using models::dynamodb::requests::ListTables;
using models::dynamodb::requests::NewTable;
using models::dynamodb::requests::TableUpdate;

// The whole CreateTable body (or a nested table creation structure, with the same paths).
// Throws AwsError.
NewTable new_table(const DynamoInput& input);
// AttributeDefinitions: any length, also none; missing is a violation.
Checked<std::vector<AttributeDefinition>> attribute_definitions(const DynamoInput& input);
Checked<AttributeDefinition> attribute_definition(const DynamoInput& element, std::size_t n);

// The UpdateTable body but its TableName. Throws AwsError.
TableUpdate table_update(const DynamoInput& input);
// ExclusiveStartTableName and Limit. Throws AwsError.
ListTables list_tables(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::table
