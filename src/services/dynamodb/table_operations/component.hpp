// Tables: the table lifecycle of the DynamoDB service: CreateTable, DescribeTable, ListTables,
// DeleteTable and UpdateTable, with the index changes and vector indexes they settle in the
// background, and the description of a new table.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/requests.hpp"
#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

namespace tables {

// One page of ListTables: names in ascending byte order, and the last of them when more remain.
struct TableNamePage {
    std::vector<TableName> names;
    std::optional<TableName> last_evaluated;
    bool operator==(const TableNamePage&) const = default;
};

}  // namespace tables

class Tables : engine::Component<DynamoDbComponents> {
  public:
    using Component::Component;

    // Validates and registers a new table (CREATING) and hands its activation to the background
    // runner. Returns the new description. A region that holds `max_tables` tables already
    // refuses it ("LimitExceededException").
    TableDescription create_table(const Region& region, const NewTable& table);
    TableDescription describe_table(const Region& region, const TableRef& table);
    // `limit` defaults to 100.
    tables::TableNamePage list_tables(const Region& region,
                                      const std::optional<TableName>& exclusive_start,
                                      std::optional<std::int64_t> limit) const;
    // Makes an ACTIVE table DELETING and hands its removal from the catalog to the background
    // runner. Returns the DELETING description.
    TableDescription delete_table(const Region& region, const TableRef& table);
    // UpdateTable (tables/update_table.cpp): checks the request, then under the table's lock
    // computes and installs the new description (UPDATING) and exchanges the stream; after the
    // lock it hands the activation, the index changes and the streams to the background runner.
    // Returns the UPDATING description. A refusal changes nothing.
    TableDescription update_table(const Region& region, const TableRef& table,
                                  const models::dynamodb::requests::TableUpdate& update);
    // The description of a new table (status CREATING, indexes CREATING).
    TableDescription new_description(const Region& region, const NewTable& table,
                                     const KeySchema& key_schema,
                                     const std::vector<index_rules::IndexSpec>& specs) const;

  private:
    // Under the table's lock: when the enabled stream of `next` is not the table's, disables
    // the open handle and opens one for `next`'s. Returns the handles to settle (old, then new).
    std::vector<streams::StreamHandle> restream(table_state::TableState& locked,
                                                const TableDescription& next) const;
    // One background task per entry, in order: a Create backfills its index, an Update makes
    // its index ACTIVE, a Delete drops its index.
    void settle_indexes_later(SharedTable table,
                              std::vector<models::dynamodb::index::IndexUpdate> updates) const;
    // One background task that, unless the table is DELETING or its vector generation moved
    // past `generation`, drops its DELETING vector indexes, rebuilds the entries and makes the
    // rest ACTIVE, no longer backfilling.
    void settle_vectors_later(SharedTable table, std::uint64_t generation) const;
};

}  // namespace quoravin::services::dynamodb
