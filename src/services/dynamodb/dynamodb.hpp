// DynamoDb: the one DynamoDB service object, built once at assembly and shared by the DynamoDB
// request layer. It holds what the tables need now (account, regions, identifiers, clock, the
// background runner, limits and the table catalog); every method takes the request's region.
// Nothing is saved: tables live in memory and end with the process, within the limits' bounds on
// bytes (all tables together) and tables (per region). Immutable after construction
// apart from the catalog and the tables, which guard themselves; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/dynamodb/batches.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/reads.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/statements.hpp"
#include "models/dynamodb/streams.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/transactions.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/catalog/catalog.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/guards/guards.hpp"
#include "services/dynamodb/index_rules/index_rules.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::dynamodb::reads {
struct ReadShape;
}

namespace quoravin::services::dynamodb::transact_actions {
struct ParsedAction;
}

namespace quoravin::services::dynamodb::transact_get {
struct ParsedGet;
}

namespace quoravin::services::dynamodb::partiql::ast {
struct Statement;
struct Select;
}

namespace quoravin::services::dynamodb::streams {
class Streams;
class StreamHandle;
}

namespace quoravin::services::dynamodb::recent {
template <class Request, class Outcome, class Failed>
class RecentTransactions;
}

namespace quoravin::services::dynamodb {

using models::region::Region;
using models::dynamodb::DynamoDbLimits;
using models::dynamodb::TableName;
using models::dynamodb::Item;
using models::dynamodb::TableRef;
using models::dynamodb::capacity::ReturnCapacity;
using models::dynamodb::key::KeySchema;
using models::dynamodb::requests::NewTable;
using models::dynamodb::requests::SseSpecification;
using models::dynamodb::table::TableDescription;
using models::dynamodb::table::TableStatus;
using table_state::SharedTable;
using table_state::TableSet;
namespace batch_records = models::dynamodb::batches;
namespace item_records = models::dynamodb::items;
namespace transact_records = models::dynamodb::transactions;
namespace read_records = models::dynamodb::reads;
namespace statement_records = models::dynamodb::statements;
namespace stream_records = models::dynamodb::streams;

// The key condition of a Query: a parsed KeyConditionExpression or KeyConditions entries, both
// resolved against the key schema of the table or index read.
using ParsedKeyConditions =
    std::variant<expression::ast::Condition, std::vector<models::dynamodb::conditions::LegacyCondition>>;

namespace tables {

// One page of ListTables: names in ascending byte order, and the last of them when more remain.
struct TableNamePage {
    std::vector<TableName> names;
    std::optional<TableName> last_evaluated;
    bool operator==(const TableNamePage&) const = default;
};

// The stream of a table created or changed at `created`: its label is that time, "%Y-%m-%dT%H:%M:%S"
// and milliseconds in UTC, its ARN the table's + "/stream/" + label. Nothing when the stream is
// off or has no view type.
std::optional<stream_records::LatestStream> new_stream(
    std::string_view table_arn, bool enabled,
    std::optional<stream_records::StreamViewType> view_type, clock::WallTime created);

}  // namespace tables

// What the assembly builds the service from.
struct DynamoDbParts {
    std::string account;
    std::vector<Region> regions;
    std::shared_ptr<const ids::IdSource> ids;
    std::shared_ptr<const clock::Clock> clock;
    std::shared_ptr<background::Background> background;
    DynamoDbLimits limits;
    // Seals shard iterators; drawn from the operating system when not given (tests give one).
    std::optional<std::string> iterator_key = std::nullopt;
};

class DynamoDb {
  public:
    // Throws std::invalid_argument naming a missing collaborator.
    explicit DynamoDb(DynamoDbParts parts);
    DynamoDb(const DynamoDb&) = delete;
    DynamoDb& operator=(const DynamoDb&) = delete;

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

    // The description of a new table (status CREATING, indexes CREATING).
    TableDescription new_description(const Region& region, const NewTable& table,
                                     const KeySchema& key_schema,
                                     const std::vector<index_rules::IndexSpec>& specs) const;
    // The KMS key ARN of server-side encryption, or nothing when it is off.
    std::optional<std::string> encryption(const Region& region,
                                          const SseSpecification& specification) const;
    // Ends a table whose lock the caller holds: status DELETING. Returns the new description.
    TableDescription retire(table_state::TableState& locked) const;
    // One background task per handle that settles its stream (ENABLING → ENABLED, DISABLING →
    // DISABLED).
    void settle_streams_later(std::vector<streams::StreamHandle> handles) const;
    // Submits the task that makes the table ACTIVE when it is still in `expected` (CREATING:
    // its CREATING indexes turn ACTIVE with it; UPDATING: the indexes keep their states).
    void activate_later(SharedTable table, TableStatus expected) const;
    // The table of an item operation: UPDATING or ACTIVE, else "Requested resource not found".
    SharedTable active_table(const Region& region, const TableName& name) const;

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
    read_records::ReadPage query_parsed(const Region& region, const read_records::ReadTarget& target,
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

    // PartiQL (partiql/execute.cpp, batch.cpp, transaction.cpp). Each statement is parsed and
    // planned before any table is locked, then runs through the item operations above, so it
    // takes the locks they take and no lock spans two statements.
    statement_records::StatementResult execute_statement(const Region& region,
                                                         statement_records::StatementRequest request);
    statement_records::StatementResult run_statement(const Region& region,
                                                     const partiql::ast::Statement& statement,
                                                     const statement_records::StatementOptions& options);
    // A key lookup: the item under `key` when it passes `filter`, cut to the select list.
    statement_records::StatementOutcome get_statement(
        const Region& region, const partiql::ast::Select& select, const Item& key,
        const std::optional<expression::ast::Condition>& filter, bool consistent_read,
        ReturnCapacity capacity) const;
    // One Query page (with a key condition) or Scan page (without).
    statement_records::StatementOutcome page_statement(
        const Region& region, const partiql::ast::Select& select,
        const std::optional<expression::ast::Condition>& key_condition,
        const std::optional<expression::ast::Condition>& filter, bool forward,
        const statement_records::StatementOptions& options) const;
    // The key schema of the table, and of the index when one is named. A missing or unusable
    // table is "Requested resource not found", a missing index "The table does not have the
    // specified index".
    std::pair<KeySchema, std::optional<KeySchema>> key_schemas(
        const Region& region, const TableName& table, const std::optional<std::string>& index) const;
    KeySchema table_schema(const Region& region, const TableName& table) const;
    // Reads only or writes only, one result per statement; a statement's failure is its entry's.
    statement_records::BatchStatementsOutcome batch_execute_statement(
        const Region& region, statement_records::BatchStatements request);
    // Reads as one TransactGetItems, or writes as one transaction (EXISTS its condition checks),
    // a ClientRequestToken run at most once per region within ten minutes.
    std::variant<statement_records::StatementTransactionOutcome, transact_records::Cancelled>
    execute_transaction(const Region& region, statement_records::StatementTransaction request);

    // The DynamoDB Streams API (streams/service.cpp). Each finds its stream through the registry
    // (which prunes it and brings the found log up to date), holds the log's lock for its one
    // step and builds its answer after releasing it; a failure changes nothing else.
    // ListStreams never fails.
    stream_records::StreamPage list_streams(const Region& region,
                                            const stream_records::ListStreams& request) const;
    stream_records::StreamDescription describe_stream(
        const Region& region, const stream_records::DescribeStream& request) const;
    // A sealed shard iterator (streams/iterators.hpp).
    std::string shard_iterator(const Region& region,
                               const stream_records::ShardIteratorRequest& request) const;
    // Limit above 1000 "LimitExceededException", then the iterator: "Invalid ShardIterator",
    // 900 seconds old or older "ExpiredIteratorException".
    stream_records::RecordsPage get_records(const Region& region,
                                            const stream_records::RecordsRequest& request) const;
    // For the stream source: every shard of the stream, and one read without a byte budget.
    std::vector<stream_records::ShardDescription> stream_shards(const Region& region,
                                                                std::string_view arn) const;
    stream_records::ShardBatch read_shard(const Region& region, std::string_view arn,
                                          std::string_view shard_id,
                                          const stream_records::StartingPosition& start,
                                          std::size_t limit) const;
    streams::Streams& streams() const { return *streams_; }

    // The distinct tables the references name, by name, resolved in the order given: an ARN of
    // another region, a missing table or one neither ACTIVE nor UPDATING is "Requested resource
    // not found" (the first such reference wins).
    TableSet resolved_tables(const Region& region, const std::vector<const TableRef*>& refs) const;
    const std::string& account() const { return parts_.account; }
    const DynamoDbLimits& limits() const { return parts_.limits; }
    const catalog::Catalog& catalog() const { return *catalog_; }
    // The bytes all tables hold, against `limits().max_bytes`.
    const footprint::Footprint& footprint() const { return *footprint_; }

  private:
    // The table an item operation names: an ARN of another region, or a name the catalog does
    // not hold, is "Requested resource not found".
    SharedTable item_table(const Region& region, const TableRef& table) const;
    // Under the table's lock: a table neither ACTIVE nor UPDATING is "Requested resource not
    // found".
    static void usable(const TableDescription& description);
    // Under the tables' locks: each is still usable, else "Requested resource not found".
    template <class Locked>
    static void all_usable(const Locked& locked) {
        for (const auto& [name, table] : locked) usable(table->description);
    }

    // The table of a reference in the request's region, else "Table: {name} not found".
    SharedTable resolve(const Region& region, const TableRef& table) const;

    using TransactTokens =
        recent::RecentTransactions<transact_records::TransactWrite,
                                   transact_records::TransactWriteOutcome,
                                   transact_records::Cancelled>;

    using StatementTokens =
        recent::RecentTransactions<statement_records::StatementTransaction,
                                   statement_records::StatementTransactionOutcome,
                                   transact_records::Cancelled>;

    DynamoDbParts parts_;
    std::shared_ptr<footprint::Footprint> footprint_;
    std::shared_ptr<catalog::Catalog> catalog_;
    std::shared_ptr<streams::Streams> streams_;
    std::shared_ptr<TransactTokens> transact_tokens_;
    std::shared_ptr<StatementTokens> statement_tokens_;
};

}  // namespace quoravin::services::dynamodb
