// DynamoDb: the one DynamoDB service object, built once at assembly and shared by the DynamoDB
// request layer. It holds what the tables need now (account, regions, identifiers, clock, the
// background runner, limits, the table catalog, the backup vault, the journals of deleted tables
// and the export and import ledgers); every method takes the request's region. Nothing is saved:
// tables, backups and jobs live in memory and end with the process, within the limits' bounds on
// bytes (all tables together) and tables (per region). Immutable after construction apart from
// those parts, which guard themselves; safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/dynamodb/backup.hpp"
#include "models/dynamodb/batches.hpp"
#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/global_tables.hpp"
#include "models/dynamodb/imports.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/reads.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/settings.hpp"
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
#include "services/dynamodb/exports/job.hpp"
#include "services/dynamodb/guards/guards.hpp"
#include "services/dynamodb/imports/settle.hpp"
#include "services/dynamodb/index_rules/index_rules.hpp"
#include "services/dynamodb/pitr/pitr.hpp"
#include "services/dynamodb/replicas/group.hpp"
#include "services/dynamodb/replicas/legacy/joining.hpp"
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

namespace quoravin::services::dynamodb::expiry {
class Expiry;
}

namespace quoravin::services::dynamodb::policies {
struct StoredPolicy;
}

namespace quoravin::services::dynamodb::vault {
class Vault;
}

namespace quoravin::services::dynamodb::pitr {
class DeletedJournals;
}  // namespace quoravin::services::dynamodb::pitr

namespace quoravin::services::dynamodb::replicas::replication {
class Replication;
}

namespace quoravin::services::dynamodb::replicas::legacy {
class GlobalTables;
}

namespace quoravin::services::partitions::link {
class RegionLink;
}

namespace quoravin::services::loops {
class Pace;
}

namespace quoravin::services::kinesis {
class DestinationWriter;
}

namespace quoravin::services::dynamodb::recent {
template <class Request, class Outcome, class Failed>
class RecentTransactions;
}

namespace quoravin::services::dynamodb {

namespace kinesis_streams = services::kinesis;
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
namespace backup_records = models::dynamodb::backup;
namespace global_records = models::dynamodb::global_tables;

// The key condition of a Query: a parsed KeyConditionExpression or KeyConditions entries, both
// resolved against the key schema of the table or index read.
using ParsedKeyConditions =
    std::variant<expression::ast::Condition, std::vector<models::dynamodb::conditions::LegacyCondition>>;

namespace tables {

// "ResourceInUseException" "Attempt to change a resource which is still in use: Table is being
// {verb}: {name}", for a table that is not ACTIVE.
AwsError in_use(const TableDescription& description);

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

// The S3 objects that exports write and imports read, with S3's own authority.
struct DynamoDbObjects {
    std::shared_ptr<const invocation::ObjectReader> reader;
    std::shared_ptr<const invocation::ObjectWriter> writer;
};

// Whether the caller of the request may take `action` (e.g. "s3:PutObject") on `resource` (an
// S3 ARN); asked during the request only. An empty check allows everything.
using CallerRights = std::function<bool(std::string_view action, std::string_view resource)>;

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

    // UpdateTable (tables/update_table.cpp): checks the request, then under the table's lock
    // computes and installs the new description (UPDATING) and exchanges the stream; after the
    // lock it hands the activation, the index changes and the streams to the background runner.
    // Returns the UPDATING description. A refusal changes nothing.
    TableDescription update_table(const Region& region, const TableRef& table,
                                  const models::dynamodb::requests::TableUpdate& update);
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
    // SearchVectors (vectors/search_vectors.cpp): the best TopK entries of one ACTIVE vector
    // index, read under the table's shared lock. Changes nothing; throws AwsError.
    models::dynamodb::vectors::VectorSearchResult search_vectors(
        const Region& region, const TableRef& table,
        const models::dynamodb::vectors::VectorSearch& request) const;

    // The description of a new table (status CREATING, indexes CREATING).
    TableDescription new_description(const Region& region, const NewTable& table,
                                     const KeySchema& key_schema,
                                     const std::vector<index_rules::IndexSpec>& specs) const;
    // The KMS key ARN of server-side encryption, or nothing when it is off.
    std::optional<std::string> encryption(const Region& region,
                                          const SseSpecification& specification) const;
    // Ends a table whose lock the caller holds: status DELETING. Returns the new description.
    TableDescription retire(table_state::TableState& locked) const;
    // Takes back the replica tables a failed replica update made: their streams disabled and
    // settled, their catalog entries removed.
    void release_replicas(const std::vector<SharedTable>& tables) const;
    // Fills the CREATING replica of `region` from the group's settled members and makes it and
    // its member ACTIVE; dropped when the replica is gone, not CREATING or unlinked.
    void backfill_later(const Region& region,
                        std::shared_ptr<replicas::group::ReplicaGroup> group) const;
    // Applies an Update entry's overrides to its replica table (when it is still linked to the
    // group), then makes its member ACTIVE.
    void override_later(const models::dynamodb::replicas::ReplicaMember& entry,
                        std::shared_ptr<replicas::group::ReplicaGroup> group) const;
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

    // Kinesis streaming destinations (kinesis/destinations.cpp). Their records go to Kinesis
    // through `writer`; the back-offs of their delivery wait on `pace`, and a delivery task that
    // emptied its queue waits `linger` for more before it ends. Set once at assembly.
    // The ReplicaUpdates (and MultiRegionConsistency) of UpdateTable (replicas/update_replicas.cpp):
    // checks the request and the table, makes a CREATING replica table per Create entry in its
    // region (all taken back when the request fails), stores the group's new members, makes the
    // table UPDATING and hands the fills, overrides and removals to the background runner.
    // Returns the table's description with its replica view.
    TableDescription update_replicas(const Region& region, const TableRef& table,
                                     const models::dynamodb::requests::TableUpdate& update);
    // Global tables of version 2017.11.29 (replicas/legacy/operations.cpp): a registry of
    // replica groups by name, in memory. Each operation checks everything before it changes
    // anything; a refusal leaves the registry, the groups and the tables as they were.
    // CreateGlobalTable: binds the empty, stream-enabled tables of that name in the regions
    // into a new group (CREATING until its settling task runs).
    global_records::GlobalTableDescription create_global_table(
        const std::string& name, const std::vector<std::string>& regions);
    // UpdateGlobalTable: links joining tables and unlinks deleted members (their tables stay);
    // the group is UPDATING until its settling task runs.
    global_records::GlobalTableDescription update_global_table(
        const std::string& name, const std::vector<global_records::GlobalReplicaUpdate>& updates);
    global_records::GlobalTableDescription describe_global_table(const std::string& name) const;
    global_records::GlobalTablePage list_global_tables(
        const global_records::ListGlobalTables& request) const;
    global_records::GlobalTableDescription global_description(
        const replicas::group::ReplicaGroup& group) const;
    // The table of that name in `region` when it may join a global table, else the first
    // refusal: region served, table found, then the table rules under its lock.
    replicas::legacy::Joining joinable(const std::string& name, const Region& region) const;
    // Links every joining table to `group`, under all their locks at once (taken in ascending
    // region order) after checking each again: a write, a stream change or another group may
    // have come since `joinable`. A refusal links none, takes back the group's claim when
    // `claimed`, and is thrown.
    void attach(const std::vector<replicas::legacy::Joining>& joining,
                const std::shared_ptr<replicas::group::ReplicaGroup>& group, bool claimed) const;
    // One background task that makes the group ACTIVE when it is still `expected`.
    void settle_global_later(std::shared_ptr<replicas::group::ReplicaGroup> group,
                             replicas::group::GroupStatus expected) const;
    replicas::legacy::GlobalTables& global_tables() const { return *global_tables_; }

    // Global table settings (replicas/settings/global_settings.cpp).
    global_records::GlobalTableSettings describe_global_table_settings(
        const std::string& name) const;
    // Locks every member table in ascending region order, checks the change of each and only
    // then applies it, all under those locks; each changed table is UPDATING until its
    // activation runs. A refusal changes no table.
    global_records::GlobalTableSettings update_global_table_settings(
        const global_records::GlobalSettingsUpdate& request);
    global_records::GlobalTableSettings global_settings(
        const replicas::group::ReplicaGroup& group) const;

    // The replica auto-scaling description of the table (replicas/auto_scaling.cpp): one entry
    // per member table of its group that exists, or its own region alone (ACTIVE) without one.
    // Changes nothing.
    models::dynamodb::global_tables::TableAutoScaling table_replica_auto_scaling(
        const Region& region, const TableRef& table) const;
    // The member tables of `group`: for each member region in order, that region's table of the
    // group's name; regions without that table are skipped.
    std::vector<SharedTable> group_tables(const replicas::group::ReplicaGroup& group) const;
    // Cross-region replication of global tables travels over `link`, where the operator's
    // partitions hold or drop it; a failed delivery is tried again after a pause on `pace` (with
    // no pace: with the next write to the same target). Set once at assembly, before any table
    // joins a group; until then every delivery starts at once in the background.
    DynamoDb& with_region_link(std::shared_ptr<partitions::link::RegionLink> link,
                               std::shared_ptr<const loops::Pace> pace = nullptr);
    // The carrier of replicated writes that every replica link of this service shares.
    const std::shared_ptr<replicas::replication::Replication>& replication() const {
        return replication_;
    }
    DynamoDb& with_destinations(std::shared_ptr<kinesis_streams::DestinationWriter> writer,
                                std::shared_ptr<const loops::Pace> pace,
                                std::chrono::milliseconds linger = std::chrono::milliseconds(0));
    // Enable, Disable or Update (by the operation's name) the table's destination: checks the
    // stream ARN (same account and region; Enable looks the stream up), then the table (ACTIVE)
    // and the destination's status, and hands the settling of the new status to the background
    // runner. Returns the destination with the transitional status; a refusal changes nothing.
    models::dynamodb::settings::KinesisDestination change_kinesis(
        const Region& region, const TableRef& table, const std::string& stream_arn,
        std::string_view operation,
        std::optional<models::dynamodb::settings::Precision> precision);
    // The table's destination, when it has one; checks nothing else.
    std::vector<models::dynamodb::settings::KinesisDestination> kinesis_destinations(
        const Region& region, const TableRef& table) const;

    // Time to live (ttl/time_to_live.cpp). Both resolve the table as UpdateTable does; the
    // update refuses a table that is not ACTIVE, installs the new setting (the expiry index
    // follows it) and hands the settling of ENABLING or DISABLING to the background runner.
    models::dynamodb::settings::TimeToLiveDescription time_to_live(const Region& region,
                                                                   const TableRef& table) const;
    models::dynamodb::settings::TimeToLiveSpecification update_time_to_live(
        const Region& region, const TableRef& table,
        const models::dynamodb::settings::TimeToLiveSpecification& specification);
    void settle_ttl_later(SharedTable table,
                          models::dynamodb::settings::TimeToLiveStatus installed) const;
    // One expiry patrol per region (expiry/expiry.hpp): each sleeps `interval` on `pace`, then
    // deletes what has expired, until the service is gone or the process stops. Submitted
    // through the background runner, so that their commits are reported to its hub.
    void start_ttl_sweeps(const std::vector<Region>& regions,
                          std::shared_ptr<const loops::Pace> pace, std::chrono::seconds interval);
    const std::shared_ptr<expiry::Expiry>& expiry() const { return expiry_; }

    // Tags (tags/tag_operations.cpp). Each resolves the ARN with table_at and holds the
    // table's lock while it reads or replaces the list; a refusal changes nothing.
    void tag_resource(const Region& region, std::string_view arn,
                      const std::vector<models::tag::Tag>& tags);
    void untag_resource(const Region& region, std::string_view arn,
                        const std::vector<std::string>& keys);
    std::vector<models::tag::Tag> tags_of_resource(const Region& region,
                                                   std::string_view arn) const;
    // The table of a canonical table ARN of this account and region: "Invalid TableArn" for
    // text that is no table ARN, "Requested resource not found: ResourcArn: …" otherwise.
    SharedTable table_at(const Region& region, std::string_view arn) const;

    // Resource-based policies (policies/policy_operations.cpp).
    // The text as a stored policy (parsed by the IAM policy reader) with a fresh revision id.
    std::shared_ptr<const policies::StoredPolicy> new_policy(std::string_view text) const;
    // The table of a table ARN in the request's region ("Invalid TableArn", "Table: … not
    // found"); the account is not compared.
    SharedTable policy_table(const Region& region, std::string_view arn) const;
    models::dynamodb::settings::ResourcePolicy resource_policy(const Region& region,
                                                               std::string_view arn) const;
    std::string put_resource_policy(const Region& region, std::string_view arn,
                                    std::string_view policy,
                                    const std::optional<std::string>& expected);
    std::string delete_resource_policy(const Region& region, std::string_view arn,
                                       const std::optional<std::string>& expected);
    // The policy of the table `resource` names (the table or one of its indexes) in `region`,
    // for the decisions of IAM enforcement; null when there is none.
    std::shared_ptr<const policies::StoredPolicy> decision_policy(const Region& region,
                                                                  std::string_view resource) const;

    // Contributor insights (insights/insights.cpp): a status flag with a deferred settle.
    models::dynamodb::settings::ContributorInsightsStatus contributor_insights(
        const Region& region, const TableRef& table) const;
    models::dynamodb::settings::ContributorInsightsStatus update_contributor_insights(
        const Region& region, const TableRef& table, bool enable);
    // DISABLED once the table has an index of that name that is not DELETING, else
    // "Requested resource not found".
    models::dynamodb::settings::ContributorInsightsStatus index_insights(
        const Region& region, const TableRef& table, const std::string& index) const;
    std::vector<models::dynamodb::settings::InsightsEntry> contributor_insights_summaries(
        const Region& region) const;

    // On-demand backups (backups/backups.cpp). All backups live in the vault, in memory; each
    // operation works on the backups of the request's region.
    // CreateBackup: a snapshot of an ACTIVE or UPDATING table, stored CREATING; a background
    // task makes it AVAILABLE. Returns the CREATING details.
    backup_records::BackupDetails create_backup(const Region& region, const TableRef& table,
                                                const std::string& name);
    backup_records::BackupDescription describe_backup(const Region& region,
                                                      const std::string& arn);
    backup_records::BackupPage list_backups(const Region& region,
                                            const backup_records::ListBackups& request);
    // Removes an AVAILABLE backup; its description shows DELETED.
    backup_records::BackupDescription delete_backup(const Region& region, const std::string& arn);
    // The live table a backup or recovery operation names: "TableNotFoundException".
    SharedTable backup_source(const Region& region, const TableRef& table) const;
    // Fresh details for a backup of `source` made now: ARN, name, size, type, status, expiry.
    backup_records::BackupDetails new_backup(const TableDescription& source,
                                             const std::string& name,
                                             backup_records::BackupType type,
                                             backup_records::BackupStatus status) const;
    // The last eight characters of a fresh UUID without its hyphens.
    std::string job_suffix() const;

    // Restores (restore/restore.cpp). Both answer the new table CREATING, with no items; a
    // background task installs the items and makes it ACTIVE.
    TableDescription restore_table_from_backup(const Region& region,
                                               const backup_records::BackupRestore& request);
    TableDescription restore_table(const Region& region, const TableName& target,
                                   const TableDescription& source,
                                   const backup_records::RestoreOverrides& overrides,
                                   backup_records::RestoreSummary summary,
                                   storage::Storage items);
    // ImportTable's table: checked as CreateTable checks it, registered CREATING, its items
    // staged one by one (a refused item is counted, not reported) and filled by a background
    // task. A taken name is "ResourceInUseException" and stages nothing into the catalog.
    struct TableWithItems {
        TableDescription description;
        std::uint64_t admitted = 0;
        std::uint64_t rejected = 0;
    };
    TableWithItems create_table_with_items(const Region& region, const NewTable& table,
                                           const std::vector<Item>& items);
    // Checks one item against the scratch table's key schema and limits and puts it there;
    // throws the refusal.
    void stage(table_state::TableState& scratch, const Item& item) const;
    // Submits `fill` of the table with the items.
    void fill_later(SharedTable table, storage::Storage items) const;
    // The fill task: while the table is still CREATING, installs the items, rebuilds its index
    // and vector entries, ends the restore and makes it ACTIVE; otherwise drops the items.
    static void fill(const SharedTable& table, storage::Storage items);

    // Exports to S3 (exports/export_table.cpp). The records are taken at request time; a
    // background task writes the objects and settles the job. Set once at assembly.
    DynamoDb& with_objects(DynamoDbObjects objects);
    // A refusal of `access` is carried into the job, which writes nothing and settles FAILED.
    models::dynamodb::exports::ExportDescription export_table_to_point_in_time(
        const Region& region, const models::dynamodb::exports::ExportRequest& request,
        const CallerRights& access = {});
    models::dynamodb::exports::ExportDescription describe_export(const Region& region,
                                                                 const std::string& arn) const;
    models::dynamodb::exports::JobPage<models::dynamodb::exports::ExportDescription> list_exports(
        const Region& region, const models::dynamodb::exports::ListJobs& request) const;
    // The full records of the table at the scope's instant, or its changes over the scope's
    // period (`earliest`: the start of the recovery window), with their billed size.
    exports::ExportRecords export_records(
        const Region& region, const TableRef& table, const TableDescription& description,
        const models::dynamodb::exports::ExportScope& scope, journal::Time earliest) const;
    void start_export(exports::ExportJob job) const;

    // Imports from S3 (imports/import_table.cpp): the source is read and the table created
    // during the request; a background task settles the job. A refusal of `access` settles it
    // FAILED without a table.
    models::dynamodb::imports::ImportDescription import_table(
        const Region& region, const models::dynamodb::imports::ImportRequest& request,
        const CallerRights& access = {});
    models::dynamodb::imports::ImportDescription describe_import(const Region& region,
                                                                 const std::string& arn) const;
    models::dynamodb::exports::JobPage<models::dynamodb::imports::ImportDescription> list_imports(
        const Region& region, const models::dynamodb::exports::ListJobs& request) const;
    void settle_import_later(models::dynamodb::imports::ImportDescription description,
                             imports::Settled outcome) const;

    // Point-in-time recovery (pitr/pitr.cpp).
    backup_records::ContinuousBackupsDescription continuous_backups(const Region& region,
                                                                    const TableRef& table) const;
    backup_records::ContinuousBackupsDescription update_continuous_backups(
        const Region& region, const TableRef& table,
        const backup_records::RecoverySpecification& specification);
    TableDescription restore_table_to_point_in_time(
        const Region& region, const backup_records::PointInTimeRestore& request);
    // A live table (not DELETING; CREATING is "TableInUseException"), else the most recently
    // deleted table of that name whose journal is still kept, else "TableNotFoundException".
    pitr::RecoverySource recovery_source(const Region& region, const TableRef& table,
                                         journal::Time now) const;
    // The table's description and items at `instant`, which may lie anywhere from the earliest
    // restorable time up to now (a deleted table: its deletion).
    std::pair<TableDescription, storage::Storage> point_in_time_view(const Region& region,
                                                                     const TableRef& table,
                                                                     journal::Time instant) const;
    // Runs `reader` under the journal's lock with the journal, the earliest restorable time and
    // the upper bound (now, or a deleted table's deletion); its throw is the result.
    using ChangesReader =
        std::function<void(const journal::Journal&, journal::Time earliest, journal::Time upper)>;
    void point_in_time_changes(const Region& region, const TableRef& table,
                               const ChangesReader& reader) const;

    vault::Vault& vault() const { return *vault_; }
    pitr::DeletedJournals& deleted_journals() const { return *deleted_; }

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

    // Runs `reader` on the history of the table `recovery_source` finds, under the table's and
    // the journal's locks, with its description and upper bound (now for a live table, the
    // deletion for a deleted one). A live table without a journal is
    // "PointInTimeRecoveryUnavailableException".
    using HistoryReader = std::function<void(const journal::Journal&, const TableDescription&,
                                             journal::Time upper)>;
    void read_history(const Region& region, const TableRef& table, journal::Time now,
                      const HistoryReader& reader) const;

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
    std::shared_ptr<vault::Vault> vault_;
    std::shared_ptr<pitr::DeletedJournals> deleted_;
    std::shared_ptr<footprint::Footprint> footprint_;
    std::shared_ptr<catalog::Catalog> catalog_;
    std::shared_ptr<replicas::replication::Replication> replication_;
    std::shared_ptr<replicas::legacy::GlobalTables> global_tables_;
    std::shared_ptr<streams::Streams> streams_;
    std::shared_ptr<TransactTokens> transact_tokens_;
    std::shared_ptr<StatementTokens> statement_tokens_;
    std::shared_ptr<expiry::Expiry> expiry_;
    std::shared_ptr<kinesis_streams::DestinationWriter> destination_writer_;
    std::shared_ptr<const loops::Pace> destination_pace_;
    std::chrono::milliseconds destination_linger_{0};
    DynamoDbObjects objects_;
    std::shared_ptr<exports::ExportLedger> export_ledger_ = std::make_shared<exports::ExportLedger>();
    std::shared_ptr<imports::ImportLedger> import_ledger_ = std::make_shared<imports::ImportLedger>();
};

}  // namespace quoravin::services::dynamodb
