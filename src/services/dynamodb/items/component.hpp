// Items: the item operations of the DynamoDB service: single-item reads and writes, Query and
// Scan, batches, transactions and the search of vector indexes.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/dynamodb/paging/paging.hpp"
#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb::view {
class ItemView;
}

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class Items : engine::Component<DynamoDbComponents> {
  public:
    explicit Items(DynamoDbComponents& ddb);
    ~Items();

    // Single-item operations (items.cpp, item_updates.cpp). Each holds the table's lock from
    // key validation until its outcome is built: reads shared, writes exclusive. A failed
    // condition is answered as ConditionFailed; every other failure is thrown as AwsError.
    item_records::ReadOutcome get_item(const Region& region, item_records::GetItem request) const;
    // The item under a bare key, with the read's capacity when asked for (no projection).
    item_records::ReadOutcome stored_item(const Region& region, const TableRef& table,
                                          const Item& key, bool consistent_read,
                                          ReturnCapacity capacity) const;
    item_records::WriteResult put_item(const Region& region, item_records::PutItem request);
    item_records::WriteResult put_guarded(const Region& region, const TableRef& table, Item item,
                                          const guards::ParsedGuard& guard,
                                          const item_records::WriteReturns& returns);
    item_records::WriteResult delete_item(const Region& region, item_records::DeleteItem request);
    item_records::WriteResult delete_guarded(const Region& region, const TableRef& table,
                                             const Item& key, const guards::ParsedGuard& guard,
                                             const item_records::WriteReturns& returns);
    item_records::WriteResult update_item(const Region& region, item_records::UpdateItem request);
    item_records::WriteResult update_guarded(const Region& region, const TableRef& table,
                                             const Item& key,
                                             const expression::ast::UpdateExpression& update,
                                             const guards::ParsedGuard& guard,
                                             const item_records::WriteReturns& returns);
    // Query and Scan (query.cpp, scan.cpp): one page read under the table's shared lock, held
    // for that page only; the items are projected and encoded after it is released. Failures
    // are thrown as AwsError before any item is read.
    read_records::ReadPage query(const Region& region, read_records::Query request) const;
    read_records::ReadPage query_parsed(const Region& region,
                                        const read_records::ReadTarget& target,
                                        const ParsedKeyConditions& key_conditions,
                                        const reads::ReadShape& shape, bool forward) const;
    read_records::ReadPage scan(const Region& region, read_records::Scan request) const;
    read_records::ReadPage scan_parsed(const Region& region, const read_records::ReadTarget& target,
                                       const reads::ReadShape& shape,
                                       std::optional<read_records::Segment> segment) const;
    // Batches and transactions (batch_get, batch_write, transact_get, transact_write). Each
    // resolves all its tables first, then locks them in ascending name order (shared for reads,
    // exclusive for writes) and holds them until its outcome is built; every check passes before
    // the first write, so each is all or nothing. Failures are thrown as AwsError, except the
    // cancellation of a write transaction, which is an answer.
    batch_records::BatchGetOutcome batch_get_item(const Region& region,
                                                  batch_records::BatchGet request) const;
    batch_records::BatchWriteOutcome batch_write_item(const Region& region,
                                                      batch_records::BatchWrite request);
    transact_records::TransactGetOutcome transact_get_items(
        const Region& region, transact_records::TransactGet request) const;
    transact_records::TransactGetOutcome transact_get_parsed(
        const Region& region, const std::vector<transact_get::ParsedGet>& gets,
        ReturnCapacity capacity) const;
    // With a ClientRequestToken the transaction runs at most once per (region, token) within
    // ten minutes.
    transact_records::TransactWriteResult transact_write_items(
        const Region& region, transact_records::TransactWrite request);
    // Locks `tables` (every table the actions name), settles the actions against the stored
    // items and commits them all, or answers their cancellation reasons and writes nothing.
    transact_records::TransactWriteResult run_transaction(
        const TableSet& tables, const std::vector<transact_actions::ParsedAction>& actions,
        ReturnCapacity capacity, bool collection_metrics);
    // SearchVectors (vectors/search_vectors.cpp): the best TopK entries of one ACTIVE vector
    // index, read under the table's shared lock. Changes nothing; throws AwsError.
    models::dynamodb::vectors::VectorSearchResult search_vectors(
        const Region& region, const TableRef& table,
        const models::dynamodb::vectors::VectorSearch& request) const;

  private:
    // The table an item operation names: an ARN of another region, or a name the catalog does
    // not hold, is "Requested resource not found".
    SharedTable item_table(const Region& region, const TableRef& table) const;
    // One page of a Query or Scan: under the table's shared lock, the table must still serve
    // items and the view of `target` is walked along the sequence `walk` makes of it; the items
    // are projected and encoded after the lock is released.
    read_records::ReadPage read_page(
        const Region& region, const read_records::ReadTarget& target, const reads::ReadShape& shape,
        const std::function<paging::Sequence(const view::ItemView&)>& walk) const;

    using TransactTokens = recent::RecentTransactions<transact_records::TransactWrite,
                                                      transact_records::TransactWriteOutcome,
                                                      transact_records::Cancelled>;

    const std::shared_ptr<TransactTokens> transact_tokens_;
};

}  // namespace quoravin::services::dynamodb
