/*
 * Commits writes to a table, keeps its counts and bytes in step, and hands the table out under its
 * lock. `commit` plans the whole write and takes its bytes before the first change, then settles
 * storage, indexes, stream and journal under a guard that poisons the table if an exception cuts
 * it short. The index and time-to-live methods end in `recount` when they change something, which
 * derives the description's figures and the footprint's share from the containers. An exclusive
 * handle publishes the policy, unlocks, and then sends the writes deferred meanwhile. Functions
 * that lock several tables go in name order.
 */
#include "services/dynamodb/table_state/table_state.hpp"

#include <algorithm>
#include <exception>

#include "models/dynamodb/messages.hpp"
#include "models/error.hpp"
#include "services/dynamodb/table_state/replication.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::table_state {

namespace messages = models::dynamodb::messages;

namespace {

constexpr std::string_view poisoned_text = "dynamodb table state poisoned";

// Marks the table poisoned when the scope is left by an exception: the commit it guards has then
// changed part of the table and not the rest.
class PoisonOnUnwind {
  public:
    explicit PoisonOnUnwind(bool& poisoned)
        : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
        // Compared with the count at entry rather than with zero, so a commit run while another
        // exception is already unwinding is judged by itself: entered at 1, it poisons at 2 and
        // not at 1.
        if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

  private:
    bool& poisoned_;
    int exceptions_;
};

}  // namespace

// The indexes are built from the member `description`, not from the parameter, which has been
// moved from by then. This needs `description` to stay declared before `indexes_`.
TableState::TableState(TableDescription description_in, std::vector<Tag> tags_in,
                       std::shared_ptr<footprint::Footprint> footprint)
    : description(std::move(description_in)),
      tags(std::move(tags_in)),
      indexes_(description.indexes),
      charge_(std::move(footprint)) {}

void TableState::admit(const PrimaryKey& key, const StoredItemPtr& item,
                       const DynamoDbLimits& limits) const {
    validation::index_keys(description.indexes, item->item);
    collections().admit(key, item, limits);
}

Change TableState::commit(PrimaryKey key, StoredItemPtr new_item, std::optional<WriteOrigin> origin,
                          std::optional<journal::Time> at, Bound bound) {
    // Braces evaluate left to right, so the lookup of the old item reads `key` before it is moved.
    // Parentheses would not promise that order.
    Change change{storage_.find(key), std::move(new_item), std::move(key), origin};
    // Everything that allocates is built first; the changes below allocate nothing but the
    // entries of the stream's shard and of the journal.
    std::optional<storage::Storage::Placement> placement;
    // Stays empty for a deletion, which is how the settling below chooses between storing and
    // removing.
    if (change.new_item) placement.emplace(storage_.place(change.key, change.new_item));
    auto plan = indexes_.plan(description.indexes, description.key_schema, change);
    auto vector_plan =
        vectors::VectorEntries::plan(description.vector_indexes, description.key_schema, change);
    auto expiry_plan = expiry_.plan(change);
    std::optional<streams::PendingRecord> record;
    // Prepared ahead of the byte check because the record's size is part of what the write must
    // pay for.
    if (stream) record = stream->prepare(change);
    std::optional<kinesis::delivery::Prepared> destination_record;
    if (destinations) destination_record = destinations->prepare(change);
    const auto bytes = [](const StoredItemPtr& item) {
        return item ? static_cast<std::int64_t>(item->bytes) : 0;
    };
    // The stream record's bytes are taken here with the table's and handed to the stream's log
    // once it holds the record.
    const std::int64_t growth = bytes(change.new_item) - bytes(change.old_item) + plan.growth() +
                                vectors_.growth(vector_plan) + expiry_plan.growth() +
                                (record ? static_cast<std::int64_t>((*record)->size_bytes) : 0);
    // A delete is never refused: it is how room is made, even where the stream record that
    // keeps its old image outweighs the item it removes.
    if (bound == Bound::Waived || !change.new_item) {
        charge_.force(growth);
    } else if (!charge_.take(growth) &&
               !(stream && stream->catch_up() && charge_.take(growth))) {
        // Thrown before the guard exists, so a refused write leaves the items and indexes
        // unchanged and the table usable.
        throw messages::storage_limit_exceeded(charge_.max_bytes());
    }

    {
        // From here to the end of the block an exception leaves the table poisoned, so steps that
        // can fail without harm to it belong before or after.
        PoisonOnUnwind guard(poisoned_);
        if (fault_) fault_("storage");
        if (placement) {
            storage_.settle(std::move(*placement));
        } else {
            storage_.remove(change.key);
        }
        if (fault_) fault_("indexes");
        indexes_.settle(std::move(plan));
        vectors_.settle(std::move(vector_plan));
        expiry_.settle(std::move(expiry_plan));
        if (record) stream->record(std::move(*record), &charge_);
        // Gives back the record's bytes should the stream have taken no record.
        recount();
        if (journal) {
            if (at) {
                journal->record(change, *at);
            } else {
                journal->record(change);
            }
        }
        if (destination_record) destinations->record(std::move(*destination_record));
    }
    // Everything is applied: a failure to send leaves the table sound.
    if (replica && change.origin && change.effective()) replica->send(description.region, change);
    return change;
}

// Repeats the sum `commit` makes but settles nothing, so the two must change together. The answer
// holds only while the caller keeps the lock, since another write may change the old item or the
// stream.
std::int64_t TableState::growth(const PrimaryKey& key, const StoredItemPtr& new_item) {
    const Change change{storage_.find(key), new_item, key, WriteOrigin::User};
    const auto bytes = [](const StoredItemPtr& item) {
        return item ? static_cast<std::int64_t>(item->bytes) : 0;
    };
    std::int64_t out = bytes(change.new_item) - bytes(change.old_item) +
                       indexes_.plan(description.indexes, description.key_schema, change).growth() +
                       vectors_.growth(vectors::VectorEntries::plan(description.vector_indexes,
                                                                    description.key_schema, change)) +
                       expiry_.plan(change).growth();
    if (stream) {
        if (const auto record = stream->prepare(change)) out += static_cast<std::int64_t>((*record)->size_bytes);
    }
    return out;
}

void TableState::set_time_to_live(ttl::TtlRecord record) {
    time_to_live_ = std::move(record);
    // The record is installed first because the attribute to follow is read from it. The recount
    // then picks up the expiry index's new size.
    expiry_.follow(time_to_live_.watched(), storage_);
    recount();
}

// Derives the figures afresh instead of adding differences, so calling it twice is harmless.
// Stream record bytes are not part of the sum.
void TableState::recount() {
    description.item_count = storage_.item_count();
    description.size_bytes = storage_.size_bytes();
    // Items of 1000 bytes, an index of 200, a vector index of 50 and 30 bytes of expiry entries
    // make the table hold 1280.
    std::uint64_t held = description.size_bytes;
    for (auto& index : description.indexes) {
        const auto* shelf = indexes_.find(index.name);
        // An index described but without a container counts as empty rather than failing.
        index.item_count = shelf == nullptr ? 0 : shelf->item_count();
        index.size_bytes = shelf == nullptr ? 0 : shelf->size_bytes();
        held += index.size_bytes;
    }
    for (auto& index : description.vector_indexes) {
        const auto* kept = vectors_.find(index.name);
        index.item_count = kept == nullptr ? 0 : kept->entries.size();
        index.size_bytes = kept == nullptr ? 0 : kept->bytes;
        held += index.size_bytes;
    }
    held += expiry_.bytes();
    // A commit took its bytes already; an index built or dropped is settled here.
    charge_.hold(held);
}

void TableState::rebuild_vectors() {
    vectors_.rebuild(description.vector_indexes, description.key_schema, storage_);
    recount();
}

void TableState::track_indexes() {
    for (const auto& index : description.indexes) indexes_.track(index.name);
}

void TableState::drop_index(const IndexName& name) {
    const auto found = std::find_if(
        description.indexes.begin(), description.indexes.end(), [&](const auto& index) {
            return index.name == name && index.status == IndexStatus::DELETING;
        });
    // A second call, or one for an index that is not DELETING, ends here and changes nothing.
    if (found == description.indexes.end()) return;
    // Replaces the whole list, so `found` must not be used after this.
    description = description.without_index(name);
    indexes_.remove(name);
    recount();
}

void TableState::backfill(const IndexName& name) {
    const auto found = std::find_if(
        description.indexes.begin(), description.indexes.end(), [&](const auto& index) {
            // An Update accepted before the backfill ran makes the index UPDATING; it is
            // still filled here, so no item written before the Create goes missing.
            return index.name == name && index.backfilling &&
                   (index.status == IndexStatus::CREATING || index.status == IndexStatus::UPDATING);
        });
    if (found == description.indexes.end()) return;
    // Filled before the status changes: a rebuild that throws leaves the index marked as
    // backfilling, and a later call can still find it.
    indexes_.rebuild(*found, description.key_schema, storage_);
    found->status = IndexStatus::ACTIVE;
    found->backfilling = false;
    recount();
}

void TableState::settle_update(const IndexName& name) {
    for (auto& index : description.indexes) {
        // An index updated before its fill is UPDATING with `backfilling` set; making it ACTIVE
        // here would let `backfill` pass it over and leave it unfilled.
        if (index.name == name && index.status == IndexStatus::UPDATING && !index.backfilling) {
            index.status = IndexStatus::ACTIVE;
        }
    }
    recount();
}

Table::Table(TableState state)
    : name_(state.description.name), id_(state.description.id), state_(std::move(state)) {
    publish_policy();
}

void Table::publish_policy() {
    // Comparing addresses is enough: `policy_` keeps the published object alive, so a different
    // policy cannot turn up at the same address.
    if (state_.policy.get() == published_) return;
    published_ = state_.policy.get();
    policy_.store(state_.policy);
}

Table::Locked::~Locked() {
    // A moved-from handle owns no lock, so only the last holder does the work below.
    if (!lock_.owns_lock()) return;
    table_->publish_policy();
    // Unlocked by hand, since the members' own destructors would run after the sends: a delivery
    // that runs on this thread may need a table's lock.
    lock_.unlock();
    streams::log::release_expired();
    replicas::replication::send_deferred();
}

Table::Locked Table::lock() {
    std::unique_lock lock(mutex_);
    // Checked after locking because the flag is guarded by the lock. The throw releases it again.
    if (state_.poisoned()) throw AwsError::internal(std::string(poisoned_text));
    return Locked(nullptr, std::move(lock), this);
}

Table::Reading Table::read() {
    std::shared_lock lock(mutex_);
    if (state_.poisoned()) throw AwsError::internal(std::string(poisoned_text));
    return Reading(nullptr, std::move(lock), &state_);
}

Table::Locked Table::lock(std::shared_ptr<Table> self) {
    auto locked = self->lock();
    // Set after locking, as `self` is still needed for the call. The handle then keeps the table,
    // and so the mutex it must unlock, alive.
    locked.owner_ = std::move(self);
    return locked;
}

Table::Reading Table::read(std::shared_ptr<Table> self) {
    auto reading = self->read();
    reading.owner_ = std::move(self);
    return reading;
}

namespace {

// The tables by ascending name, each once.
std::vector<SharedTable> in_lock_order(std::vector<SharedTable> tables) {
    std::sort(tables.begin(), tables.end(), [](const SharedTable& left, const SharedTable& right) {
        return left->name() < right->name();
    });
    // `std::unique` drops only neighbouring equals, hence the sort first: b, a, b becomes a, b. A
    // name left in twice would make the thread wait for its own exclusive lock.
    tables.erase(std::unique(tables.begin(), tables.end(),
                             [](const SharedTable& left, const SharedTable& right) {
                                 return left->name() == right->name();
                             }),
                 tables.end());
    return tables;
}

}  // namespace

LockedTables lock_all(const std::vector<SharedTable>& tables) {
    LockedTables out;
    // Should a later table be poisoned, the throw destroys `out` and so releases the tables
    // already locked.
    for (const auto& table : in_lock_order(tables)) out.emplace(table->name(), Table::lock(table));
    return out;
}

ReadTables read_all(const std::vector<SharedTable>& tables) {
    ReadTables out;
    // Uses the same order as `lock_all`, so readers and writers of overlapping tables cannot wait
    // for each other in a circle.
    for (const auto& table : in_lock_order(tables)) out.emplace(table->name(), Table::read(table));
    return out;
}

LockedTables lock_set(const TableSet& tables) {
    LockedTables out;
    // The map iterates by ascending key, so no sort is needed, provided each key is its table's
    // own name.
    for (const auto& [name, table] : tables) out.emplace(name, Table::lock(table));
    return out;
}

ReadTables read_set(const TableSet& tables) {
    ReadTables out;
    for (const auto& [name, table] : tables) out.emplace(name, Table::read(table));
    return out;
}

}  // namespace quoravin::services::dynamodb::table_state
