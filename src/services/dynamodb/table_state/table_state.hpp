// One DynamoDB table as the service keeps it in memory: its description, tags, items, secondary
// index entries and recovery journal, behind the table's own writer-preferring shared lock
// ("dynamodb table state poisoned"; lock order: after the catalog, before the stream registry,
// the stream log, the journal and the Kinesis destination's handle).
// Reads (GetItem, Query, Scan, the read halves of batches and transactions) hold it shared,
// writes exclusive, from key validation until the reply is built. `Table` is shared by the
// catalog and by every operation that found it; a table removed from the catalog lives on until
// the last of them lets go.
//
// A write is checked (validation, `admit`) and then committed in place by `commit`, which builds
// everything it allocates before its first change and then takes the bytes it adds from the
// service's footprint: a write that would pass the service's byte bound changes nothing.
// A table gives its bytes back when it ends. Should a commit still fail halfway, the table
// is poisoned: every later lock of it answers "dynamodb table state poisoned"; other tables are
// unaffected.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/change.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/settings.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/table.hpp"
#include "models/tag.hpp"
#include "services/dynamodb/expiry_index/expiry_index.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/index_store/index_store.hpp"
#include "services/dynamodb/journal/journal.hpp"
#include "services/dynamodb/kinesis_delivery/delivery.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "services/dynamodb/stream_log/handle.hpp"
#include "services/dynamodb/table_state/collections.hpp"
#include "services/dynamodb/table_state/link.hpp"
#include "services/dynamodb/table_state/replicated_write.hpp"
#include "services/dynamodb/ttl/ttl.hpp"
#include "services/dynamodb/vector_entries/entries.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/locks/writer_preferring_mutex.hpp"

namespace quoravin::services::dynamodb::policies {
struct StoredPolicy;
}

namespace quoravin::services::dynamodb::snapshot {
struct TableSnapshot;
}

namespace quoravin::services::dynamodb::table_state {

// Whether a commit is held to the service's byte bound: a client's write is; taking back a
// write of the same request is not, since it only restores bytes that request gave up, nor is
// a deletion by time to live, which the service makes once per expired item.
enum class Bound { Enforced, Waived };

// What one table holds. Read under its Table's lock (shared or exclusive), changed only under
// the exclusive one.
class TableState {
  public:
    // Empty storage; one empty index container per index of the description. Without a
    // footprint the table's bytes are counted but not bounded.
    explicit TableState(TableDescription description = {}, std::vector<Tag> tags = {},
                        std::shared_ptr<footprint::Footprint> footprint = nullptr);

    TableDescription description;
    // Unique keys, in order of first insertion.
    std::vector<Tag> tags;
    // Present while point-in-time recovery is enabled.
    std::optional<journal::JournalHandle> journal;
    // Present while the table has an enabled stream.
    std::optional<streams::StreamHandle> stream;
    // The table's Kinesis streaming destination, once one was enabled.
    std::optional<kinesis::delivery::DestinationHandle> destinations;
    // Advanced by every accepted UpdateTable with vector index updates; a vector settle of an
    // older generation does nothing.
    std::uint64_t vector_generation = 0;
    // Contributor insights are a status flag only.
    models::dynamodb::settings::ContributorInsightsStatus insights =
        models::dynamodb::settings::ContributorInsightsStatus::DISABLED;
    // The table's resource-based policy, shared immutable.
    std::shared_ptr<const policies::StoredPolicy> policy;
    // Present while the table is a member of a global table: every effective commit of a user
    // or time-to-live write is sent to the other members.
    std::optional<replicas::link::ReplicaLink> replica;

    // The description as clients see it: with the other members of its global table, when it
    // belongs to one that has others.
    TableDescription described() const;

    const storage::Storage& storage() const { return storage_; }
    const index_store::SecondaryIndexes& indexes() const { return indexes_; }
    const vectors::VectorEntries& vectors() const { return vectors_; }
    const ttl::TtlRecord& time_to_live() const { return time_to_live_; }
    // The values of the time-to-live attribute, kept while it is ENABLING or ENABLED.
    const expiry::ExpiryIndex& expiry() const { return expiry_; }
    // Installs the record; the expiry index follows its attribute from now on (built from the
    // stored items when it starts to follow one, emptied when it stops).
    void set_time_to_live(ttl::TtlRecord record);

    // Refuses a put or update that would break the item-collection size limit of a table with
    // local indexes (ItemCollections::admit), after the index key checks of the item.
    void admit(const PrimaryKey& key, const StoredItemPtr& item,
               const DynamoDbLimits& limits) const;
    // The item collections of the stored items, for a table with local indexes.
    ItemCollections collections() const {
        return ItemCollections(description, storage_, indexes_);
    }
    // Applies one checked write: storage, secondary, vector and time-to-live indexes, the
    // stream, counts, the journal, then the Kinesis destination. Stores
    // `new_item` under the key, or removes the key when it is null (also when absent). The
    // journal stamps the write with `at`, or with the clock's now when it is not given. A
    // write that adds bytes (its item, index entries and stream record together) past the
    // footprint's bound is refused before any change with "RequestLimitExceeded", once the
    // stream has trimmed what it may, unless the bound is waived.
    Change commit(PrimaryKey key, StoredItemPtr new_item, std::optional<WriteOrigin> origin,
                  std::optional<journal::Time> at = std::nullopt, Bound bound = Bound::Enforced);

    // The bytes `commit` of `new_item` under `key` would take now (negative: give back).
    std::int64_t growth(const PrimaryKey& key, const StoredItemPtr& new_item);
    // The table's share of the footprint: the bytes this table holds of it (its items and its
    // index entries: secondary, vector and time to live), and a new, empty share of the same
    // footprint (`sibling`) for bytes taken ahead of several commits.
    const footprint::Charge& charge() const { return charge_; }
    // Brings the table's stream up to date; whether that gave bytes back.
    bool catch_up() const { return stream && stream->catch_up(); }

    // Copies the containers' counts and sizes into the description (vector indexes included),
    // and holds their bytes (with the time-to-live index's) of the footprint.
    void recount();
    // Takes `bytes` of the footprint ahead of a fill that will hold them (restore_items): false,
    // and nothing taken, when they would pass the bound.
    bool reserve(std::uint64_t bytes) { return charge_.take(static_cast<std::int64_t>(bytes)); }
    // Rebuilds every vector index's entries from the stored items, then recounts.
    void rebuild_vectors();
    // A snapshot of the description, the time to live and the items (shared pointers, no item
    // copied), for a backup (snapshot/snapshot.cpp).
    std::shared_ptr<const snapshot::TableSnapshot> snapshot() const;
    // Replaces the items by `items`, rebuilds every index's and vector index's entries from them
    // in one pass each, and recounts (snapshot/snapshot.cpp).
    void restore_items(storage::Storage items);
    // Adds an empty container for every index of the description that has none.
    void track_indexes();
    // Removes a DELETING index from the description and drops its entries; else nothing.
    void drop_index(const IndexName& name);
    // Fills a backfilling index (CREATING, or UPDATING by an Update accepted before its fill)
    // from the stored items and makes it ACTIVE; else nothing.
    void backfill(const IndexName& name);
    // Makes the UPDATING index of that name ACTIVE and recounts; an index still backfilling is
    // left to its backfill.
    void settle_update(const IndexName& name);

    bool poisoned() const { return poisoned_; }

    // Test hook: called at each step of the commit's changes with the step's name ("storage",
    // "indexes"); a throw from it stands for a failure halfway through a commit.
    using CommitFault = std::function<void(std::string_view step)>;
    void inject_commit_fault(CommitFault fault) { fault_ = std::move(fault); }

  private:
    storage::Storage storage_;
    index_store::SecondaryIndexes indexes_;
    vectors::VectorEntries vectors_;
    ttl::TtlRecord time_to_live_;
    expiry::ExpiryIndex expiry_;
    footprint::Charge charge_;
    bool poisoned_ = false;
    CommitFault fault_;
};

// A table state and the lock that guards it. Safe to share between threads.
class Table {
  public:
    explicit Table(TableState state);
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The state under the exclusive lock, held while the handle lives. The caller keeps the
    // table alive meanwhile, unless the handle came from lock_all, which keeps it itself.
    class Locked {
      public:
        Locked(Locked&&) = default;
        Locked& operator=(Locked&&) = default;
        // Unlocks, then lets go of the stream records its commits trimmed away and sends the
        // replicated writes they deferred.
        ~Locked();
        TableState* operator->() const { return state_; }
        TableState& operator*() const { return *state_; }

      private:
        friend class Table;
        Locked(std::shared_ptr<Table> owner, std::unique_lock<locks::WriterPreferringMutex> lock,
               Table* table)
            : owner_(std::move(owner)),
              lock_(std::move(lock)),
              table_(table),
              state_(&table->state_) {}
        // Declared first, so the lock is released before the table can go.
        std::shared_ptr<Table> owner_;
        std::unique_lock<locks::WriterPreferringMutex> lock_;
        Table* table_;
        TableState* state_;
    };

    // The state under the shared lock, held while the handle lives; as Locked.
    class Reading {
      public:
        const TableState* operator->() const { return state_; }
        const TableState& operator*() const { return *state_; }

      private:
        friend class Table;
        Reading(std::shared_ptr<Table> owner, std::shared_lock<locks::WriterPreferringMutex> lock,
                const TableState* state)
            : owner_(std::move(owner)), lock_(std::move(lock)), state_(state) {}
        std::shared_ptr<Table> owner_;
        std::shared_lock<locks::WriterPreferringMutex> lock_;
        const TableState* state_;
    };

    // Both throw "InternalFailure" "dynamodb table state poisoned" for a poisoned table.
    Locked lock();
    Reading read();
    // As above; the handle also keeps `self` (this table) alive.
    static Locked lock(std::shared_ptr<Table> self);
    static Reading read(std::shared_ptr<Table> self);

    // Fixed at creation; readable without the lock.
    const TableName& name() const { return name_; }
    const std::string& id() const { return id_; }

    // The resource policy as the last exclusive lock left it, read without the lock: every
    // authorized call reads it, and would otherwise queue behind the table's writers.
    std::shared_ptr<const policies::StoredPolicy> policy() const { return policy_.load(); }

  private:
    // Under the exclusive lock: publishes the state's policy when it changed.
    void publish_policy();

    const TableName name_;
    const std::string id_;
    locks::WriterPreferringMutex mutex_;
    TableState state_;
    std::atomic<std::shared_ptr<const policies::StoredPolicy>> policy_;
    const policies::StoredPolicy* published_ = nullptr;  // under the exclusive lock
};

using SharedTable = std::shared_ptr<Table>;

// Tables locked exclusively, by name.
using LockedTables = std::map<TableName, Table::Locked>;

// Locks the tables exclusively in ascending name order (a table listed twice once), so that two
// requests on several tables cannot deadlock.
LockedTables lock_all(const std::vector<SharedTable>& tables);

// Tables locked shared, by name.
using ReadTables = std::map<TableName, Table::Reading>;

// As lock_all, with shared locks (requests that only read).
ReadTables read_all(const std::vector<SharedTable>& tables);

// The distinct tables of one multi-table request, by name: the order in which they are locked.
using TableSet = std::map<TableName, SharedTable>;

// As lock_all and read_all: a set is already in name order.
LockedTables lock_set(const TableSet& tables);
ReadTables read_set(const TableSet& tables);

}  // namespace quoravin::services::dynamodb::table_state
