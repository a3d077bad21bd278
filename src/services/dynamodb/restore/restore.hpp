// The steps of a restore that the backups and the imports of the DynamoDB service share: the
// report of a restore whose target name is held, the staging of one item into a scratch table,
// and the background fill that installs a restored table's items and makes it ACTIVE. Free
// functions; safe from any thread.
#pragma once

#include "models/dynamodb/limits.hpp"
#include "models/error.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/types.hpp"

namespace quoravin::services::dynamodb {
class DynamoDbComponents;
}

namespace quoravin::services::dynamodb::restore {

// Under the holder's lock: "TableAlreadyExistsException" for an ACTIVE or UPDATING holder,
// "TableInUseException" ("… either being created or deleted.") otherwise.
AwsError taken(const table_state::SharedTable& holder);

// Checks one item against the scratch table's key schema and `limits` and puts it there;
// throws the refusal.
void stage(const DynamoDbLimits& limits, table_state::TableState& scratch, const Item& item);
// Submits `fill` of the table with the items.
void fill_later(const DynamoDbComponents& ddb, SharedTable table, storage::Storage items);
// The fill task: while the table is still CREATING, installs the items, rebuilds its index
// and vector entries, ends the restore and makes it ACTIVE; otherwise drops the items.
void fill(const SharedTable& table, storage::Storage items);

}  // namespace quoravin::services::dynamodb::restore
