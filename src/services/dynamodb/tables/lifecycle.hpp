// The table lookups and lifecycle steps that several components of the DynamoDB service share:
// finding the table a request names, checking that it serves items, handing its activation and
// its streams' settling to the background runner, and ending it. Free functions over the
// service's shared parts; the ones that take a locked table run under the caller's lock. Safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/dynamodb/types.hpp"

namespace quoravin::services::dynamodb {
class DynamoDbComponents;
}

namespace quoravin::services::dynamodb::tables {

// "ResourceInUseException" "Attempt to change a resource which is still in use: Table is being
// {verb}: {name}", for a table that is not ACTIVE.
AwsError in_use(const TableDescription& description);

// The stream of a table created or changed at `created`: its label is that time,
// "%Y-%m-%dT%H:%M:%S" and milliseconds in UTC, its ARN the table's + "/stream/" + label. Nothing
// when the stream is off or has no view type.
std::optional<stream_records::LatestStream> new_stream(
    std::string_view table_arn, bool enabled,
    std::optional<stream_records::StreamViewType> view_type, clock::WallTime created);

// The table of a reference in the request's region, else "Table: {name} not found".
SharedTable resolve(const DynamoDbComponents& ddb, const Region& region, const TableRef& table);
// The table of an item operation: UPDATING or ACTIVE, else "Requested resource not found".
SharedTable active_table(const DynamoDbComponents& ddb, const Region& region,
                         const TableName& name);
// The distinct tables the references name, by name, resolved in the order given: an ARN of
// another region, a missing table or one neither ACTIVE nor UPDATING is "Requested resource
// not found" (the first such reference wins).
TableSet resolved_tables(const DynamoDbComponents& ddb, const Region& region,
                         const std::vector<const TableRef*>& refs);

// Under the table's lock: a table neither ACTIVE nor UPDATING is "Requested resource not
// found".
void usable(const TableDescription& description);
// Under the tables' locks: each is still usable, else "Requested resource not found".
template <class Locked>
void all_usable(const Locked& locked) {
    for (const auto& [name, table] : locked) usable(table->description);
}

// Submits the task that makes the table ACTIVE when it is still in `expected` (CREATING:
// its CREATING indexes turn ACTIVE with it; UPDATING: the indexes keep their states).
void activate_later(const DynamoDbComponents& ddb, SharedTable table, TableStatus expected);
// One background task per handle that settles its stream (ENABLING → ENABLED, DISABLING →
// DISABLED).
void settle_streams_later(const DynamoDbComponents& ddb,
                          std::vector<streams::StreamHandle> handles);
// The KMS key ARN of server-side encryption, or nothing when it is off.
std::optional<std::string> encryption(const DynamoDbComponents& ddb, const Region& region,
                                      const SseSettings& sse);
// Ends a table whose lock the caller holds: status DELETING. Returns the new description.
TableDescription retire(const DynamoDbComponents& ddb, table_state::TableState& locked);

}  // namespace quoravin::services::dynamodb::tables
