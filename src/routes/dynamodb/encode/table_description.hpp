// The one writer of DynamoDB's TableDescription object, from the parts of table.hpp and those of
// the backups, exports and replicas it holds. Members come out in ascending byte order of their
// names and none is ever null: an absent value leaves its member out. Stateless; safe from any
// thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/dynamodb/table.hpp"

namespace quoravin::routes::dynamodb::encode::table {

using models::dynamodb::table::TableDescription;

nlohmann::json description(const TableDescription& table);
// {"TableDescription": description(table)}: the body of the replies that answer one table.
nlohmann::json table_description(const TableDescription& table);

}  // namespace quoravin::routes::dynamodb::encode::table
