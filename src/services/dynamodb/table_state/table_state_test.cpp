/*
 * Exercises a table's state end to end against small song items in which every index, counter and
 * byte charge can be predicted. Writes enter through commit, which updates the storage, the index
 * entries and the totals in the description together, while admit asks beforehand whether a write
 * would be refused. The admission tests probe the size limit of one item collection, singly and in
 * batches. Later tests cover index status changes, sharing of stored items, a commit that breaks
 * halfway, and a byte bound shared between tables. The last test replays random writes against a
 * plain map and compares everything derived from it after each step.
 */
#include "services/dynamodb/table_state/table_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "models/dynamodb/size.hpp"
#include "models/error.hpp"
#include "services/dynamodb/commits/commits.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::dynamodb::table_state {
namespace {

using namespace test_support::ddb;

// Turns a call into text that can be compared: the tests read an empty string as "accepted" and
// anything else as the error's code and message.
std::string failure(const std::function<void()>& call) {
    return test_support::failure_text<AwsError>(call);
}

// The artist is fixed to "A", so all items built here land in one partition and one item
// collection. Pad only changes the size. Album and Year are left out, so a test that wants a
// ByAlbum entry adds them itself.
Item priced(std::string title, std::string price, std::size_t pad = 0) {
    auto item = song("A", std::move(title));
    item["Price"] = n(price);
    if (pad > 0) item["Pad"] = s(std::string(pad, 'p'));
    return item;
}

// Puts an item keyed by its Artist and SongTitle.
Change put(TableState& state, const Item& item) {
    const auto title = std::get<value::S>(item.at("SongTitle")).value;
    const auto artist = std::get<value::S>(item.at("Artist")).value;
    // This goes straight to commit without asking admit, so the collection limit doesn't apply
    // here. The byte bound of a footprint still does, and the tests of that bound rely on it.
    return state.commit(key(artist, title), stored(item), WriteOrigin::User);
}

const std::string collection_full =
    "ItemCollectionSizeLimitExceededException: Collection size exceeded.";

TEST(Admission, CollectionLimitIsInclusive) {
    TableState state(music_table());
    put(state, priced("one", "1", 100));
    const auto next = stored(priced("two", "2", 50));
    // The collection after the write: the stored items and their local entries.
    const auto after =
        state.collections().size(key_s("A")) + next->bytes +
        index_store::local_bytes(state.description.indexes, state.description.key_schema,
                                 key("A", "two"), next);
    models::dynamodb::DynamoDbLimits limits;
    // The limit is set to exactly the size after the write, then to one byte less, which pins the
    // comparison as "refuse only when greater". Both calls see the same collection, because admit
    // stores nothing.
    limits.collection_size = after;
    EXPECT_EQ(failure([&] { state.admit(key("A", "two"), next, limits); }), "");
    limits.collection_size = after - 1;
    EXPECT_EQ(failure([&] { state.admit(key("A", "two"), next, limits); }), collection_full);
    // Replacing a large item by a smaller one in a full collection: the old bytes go first.
    limits.collection_size = state.collections().size(key_s("A"));
    // The pad shrinks from 100 to 10 bytes under a limit equal to the current size. Counting the
    // new item without first taking off the old one would refuse this write.
    EXPECT_EQ(
        failure([&] { state.admit(key("A", "one"), stored(priced("one", "1", 10)), limits); }), "");
    // Index key checks come first.
    auto bad = priced("two", "2");
    // The limit still equals the current size, so this write breaks two rules at once: Price has
    // the wrong type and the collection would overflow. The reported text tells which check ran
    // first.
    bad["Price"] = s("x");
    EXPECT_NE(failure([&] { state.admit(key("A", "two"), stored(bad), limits); }), collection_full);
}

TEST(Admission, WithoutLocalIndexNothingIsRefusedOrReported) {
    TableState state(music_table(false));
    models::dynamodb::DynamoDbLimits limits;
    // One byte is far less than the 100-byte pad, so the put below passes only because a table
    // without a local index has no collection limit to enforce.
    limits.collection_size = 1;
    EXPECT_EQ(failure([&] { state.admit(key("A", "x"), stored(priced("x", "1", 100)), limits); }),
              "");
    put(state, priced("x", "1"));
    EXPECT_FALSE(state.collections().metrics(key("A", "x")));
    EXPECT_FALSE(
        state.collections().overflowing({{key("A", "y"), stored(priced("y", "1", 100))}}, limits));
}

TEST(Admission, BatchesAreCheckedTogether) {
    auto first = std::make_shared<Table>(TableState(music_table()));
    auto description = music_table();
    description.name = "Other";
    auto second = std::make_shared<Table>(TableState(description));
    const auto one = stored(priced("one", "1", 100));
    const auto two = stored(priced("two", "2", 100));
    {
        // The inner block gives the lock back before lock_all below locks the same table.
        auto locked = first->lock();
        put(*locked, priced("old", "1", 300));
    }
    // The second table is listed twice and out of order on purpose. The result is keyed by table
    // name, so three handles give two entries.
    auto tables = lock_all({second, first, second});
    ASSERT_EQ(tables.size(), 2U);
    models::dynamodb::DynamoDbLimits limits;
    const auto& state = *tables.at("Music");
    const auto current = state.collections().size(key_s("A"));
    // What one put adds to the collection: the item's own bytes plus those of its local index
    // entries. This holds only for a key that isn't stored yet, since a replacement would also
    // take the old bytes off.
    const auto with_local = [&](const char* title, const StoredItemPtr& item) {
        return item->bytes + index_store::local_bytes(state.description.indexes,
                                                      state.description.key_schema, key("A", title),
                                                      item);
    };
    // One byte short of room for both puts. If the collection held 1000 bytes and each put added
    // 200, the limit would be 1399: either put alone reaches 1200 and passes, but both together
    // reach 1400.
    limits.collection_size = current + with_local("one", one) + with_local("two", two) - 1;
    // Each put alone passes.
    EXPECT_EQ(failure([&] { state.admit(key("A", "one"), one, limits); }), "");
    EXPECT_EQ(failure([&] { state.admit(key("A", "two"), two, limits); }), "");
    const std::vector<commits::PlannedWrite> both{{one, "Music", key("A", "one")},
                                                  {two, "Music", key("A", "two")},
                                                  {one, "Other", key("A", "one")}};
    // The third write has the same key but goes to another table, so its bytes must not be added
    // to the collection in Music. The result names the table and the partition value that
    // overflow.
    const auto overflow = commits::overflowing(tables, both, limits);
    ASSERT_TRUE(overflow);
    EXPECT_EQ(overflow->first, "Music");
    EXPECT_EQ(overflow->second, key_s("A"));
    // Deleting more than the puts add frees the partition.
    const std::vector<commits::PlannedWrite> freeing{{one, "Music", key("A", "one")},
                                                     {two, "Music", key("A", "two")},
                                                     {nullptr, "Music", key("A", "old")}};
    // A null item in a planned write is a delete. It stands last, after the two puts have already
    // passed the limit by one byte, so the verdict must come from the total of the whole batch and
    // not from a running sum.
    EXPECT_FALSE(commits::overflowing(tables, freeing, limits));
    const std::vector<commits::PlannedWrite> outside{{one, "Elsewhere", key("A", "one")}};
    EXPECT_EQ(failure([&] { commits::overflowing(tables, outside, limits); }),
              "InternalFailure: dynamodb request names a table outside its locked set");
}

TEST(TableState, CommitsKeepTheDescriptionCounted) {
    TableState state(music_table());
    auto item = priced("one", "1");
    item["Album"] = s("X");
    item["Year"] = n("1999");
    const auto first = put(state, item);
    EXPECT_TRUE(first.effective());
    EXPECT_EQ(state.description.item_count, 1U);
    EXPECT_EQ(state.description.size_bytes, first.new_item->bytes);
    EXPECT_EQ(state.description.indexes[0].item_count, 1U);
    // The ByAlbum entry weighs as much as the item itself, so that index carries the full item.
    EXPECT_EQ(state.description.indexes[0].size_bytes, first.new_item->bytes);
    EXPECT_EQ(state.description.indexes[1].item_count, 1U);

    const auto identical = put(state, item);
    EXPECT_FALSE(identical.effective());
    // This compares pointers, not contents. put built a fresh stored item, yet the change reports
    // the object kept since the first commit.
    EXPECT_EQ(identical.old_item, first.new_item);
    EXPECT_EQ(state.description.item_count, 1U);

    const auto removed = state.commit(key("A", "one"), nullptr, WriteOrigin::User);
    EXPECT_TRUE(removed.effective());
    // Deleting a key that isn't there is no error: the change is not effective and has no old
    // item, and the counters below stay at zero instead of wrapping around.
    const auto absent = state.commit(key("A", "one"), nullptr, std::nullopt);
    EXPECT_FALSE(absent.effective());
    EXPECT_FALSE(absent.old_item);
    EXPECT_EQ(state.description.item_count, 0U);
    EXPECT_EQ(state.description.size_bytes, 0U);
    EXPECT_EQ(state.description.indexes[0].item_count, 0U);
    EXPECT_EQ(state.description.indexes[1].size_bytes, 0U);

    // With a local index the metrics answer even for an emptied collection, with size 0. A table
    // without one gives no metrics at all.
    auto metrics = state.collections().metrics(key("A", "one"));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->key, (Item{{"Artist", s("A")}}));
    EXPECT_EQ(metrics->size_bytes, 0U);
}

TEST(TableState, IndexLifecycleActsOnlyInItsStatus) {
    auto description = music_table();
    description.indexes[0].status = IndexStatus::CREATING;
    description.indexes[0].backfilling = true;
    description.indexes[1].status = IndexStatus::ACTIVE;
    TableState state(description);
    auto item = priced("one", "1");
    item["Album"] = s("X");
    item["Year"] = n("1");
    put(state, item);

    // Comparing the whole description catches any change of status, count or size from the three
    // calls below, the last of which names an unknown index. The container is checked separately,
    // because the description doesn't show it.
    const auto before = state.description;
    state.backfill("ByPrice");    // ACTIVE, not CREATING
    state.drop_index("ByAlbum");  // CREATING, not DELETING
    state.backfill("Missing");
    EXPECT_EQ(state.description, before);
    EXPECT_NE(state.indexes().find("ByAlbum"), nullptr);

    state.backfill("ByAlbum");
    EXPECT_EQ(state.description.indexes[0].status, IndexStatus::ACTIVE);
    EXPECT_FALSE(state.description.indexes[0].backfilling);
    EXPECT_EQ(state.description.indexes[0].item_count, 1U);

    // The status is set by hand because drop_index acts only on a DELETING index. It then removes
    // both the description's entry and the container, and ByPrice moves to position 0, so
    // positions in the list are not stable.
    state.description.indexes[0].status = IndexStatus::DELETING;
    state.drop_index("ByAlbum");
    ASSERT_EQ(state.description.indexes.size(), 1U);
    EXPECT_EQ(state.description.indexes[0].name, "ByPrice");
    EXPECT_EQ(state.indexes().find("ByAlbum"), nullptr);

    // A newly listed index gets an empty container.
    state.description.indexes.push_back(music_table().indexes[0]);
    // Adding to the description alone creates no container; this call does. It doesn't fill it
    // either: the stored item has Album and Year, yet the count stays 0 until a backfill.
    state.track_indexes();
    ASSERT_NE(state.indexes().find("ByAlbum"), nullptr);
    EXPECT_EQ(state.indexes().find("ByAlbum")->item_count(), 0U);
}

TEST(TableState, LargeItemIsSharedNotCopied) {
    TableState state(music_table());
    auto item = song("A", "big");
    item["Album"] = s("X");
    item["Year"] = n("1");
    item["Data"] = b(std::string(400 * 1000, 'd'));
    const auto put_item = stored(std::move(item));
    const auto change = state.commit(key("A", "big"), put_item, WriteOrigin::User);
    const auto* entries = state.indexes().find("ByAlbum")->partition(key_s("X"));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(change.new_item.get(), put_item.get());
    EXPECT_EQ(state.storage().find(key("A", "big")).get(), put_item.get());
    EXPECT_EQ(entries->items.begin()->second.get(), put_item.get());
    // The test, the storage, the index entry and the change: one item, four holders.
    EXPECT_EQ(put_item.use_count(), 4);
}

TEST(TableState, FailureHalfwayThroughACommitPoisonsOnlyThatTable) {
    auto broken = std::make_shared<Table>(TableState(music_table()));
    auto description = music_table();
    description.name = "Healthy";
    auto healthy = std::make_shared<Table>(TableState(description));
    {
        auto locked = broken->lock();
        put(*locked, priced("kept", "1"));
        // A refused write under the lock leaves the table usable.
        models::dynamodb::DynamoDbLimits limits;
        limits.collection_size = 1;
        EXPECT_EQ(failure([&] { locked->admit(key("A", "x"), stored(priced("x", "1")), limits); }),
                  collection_full);
    }
    {
        auto locked = broken->lock();
        // The hook is called with the name of a commit step, and throwing at "indexes" stops the
        // commit partway. Storage and indexes may then disagree, which is why the table is marked
        // poisoned.
        locked->inject_commit_fault([](std::string_view step) {
            if (step == "indexes") throw std::runtime_error("index step failed");
        });
        EXPECT_THROW(put(*locked, priced("lost", "2")), std::runtime_error);
        EXPECT_TRUE(locked->poisoned());
    }
    const auto poisoned = "InternalFailure: dynamodb table state poisoned";
    EXPECT_EQ(failure([&] { broken->lock(); }), poisoned);
    EXPECT_EQ(failure([&] { broken->read(); }), poisoned);
    // One poisoned table fails the whole call. The healthy table can be locked right afterwards,
    // so the failed call keeps no lock on it.
    EXPECT_EQ(failure([&] { lock_all({healthy, broken}); }), poisoned);
    {
        auto locked = healthy->lock();
        put(*locked, priced("fine", "1"));
    }
    EXPECT_EQ(healthy->read()->storage().item_count(), 1U);
}

TEST(TableState, WriteThatWouldPassTheByteBoundChangesNothing) {
    auto item = priced("one", "1", 100);
    item["Album"] = s("X");
    item["Year"] = n("1");
    // The bytes of the item with its entries in both indexes, measured on an unbounded twin.
    TableState twin(music_table());
    put(twin, item);
    const auto one = twin.charge().held();
    // The item and its full copy in ByAlbum make up twice the bytes; the rest comes from the
    // ByPrice entry.
    ASSERT_GT(one, 2 * stored(item)->bytes);

    // The bound is exactly what one item costs with its index entries, and both tables charge the
    // same footprint. The first put therefore leaves no byte free for either.
    auto footprint = std::make_shared<footprint::Footprint>(one);
    auto music = std::make_shared<Table>(TableState(music_table(), {}, footprint));
    auto description = music_table(false);
    description.name = "Other";
    auto other = std::make_shared<Table>(TableState(description, {}, footprint));
    const auto full = "RequestLimitExceeded: Storage exceeds the limit of " + std::to_string(one) +
                      " bytes for all tables of the account; delete items or tables to make room";
    {
        auto locked = music->lock();
        put(*locked, item);
        EXPECT_EQ(footprint->used(), one);
        const auto before = locked->description;
        EXPECT_EQ(failure([&] { put(*locked, priced("two", "1")); }), full);
        // A larger replacement is refused too; an equal or smaller one is not.
        auto larger = item;
        // The stored pad is 100 bytes, so 101 is the smallest growth that can be tried, and with
        // nothing free it must fail.
        larger["Pad"] = s(std::string(101, 'p'));
        EXPECT_EQ(failure([&] { put(*locked, larger); }), full);
        EXPECT_EQ(locked->description, before);
        EXPECT_FALSE(locked->poisoned());
        EXPECT_EQ(failure([&] { put(*locked, item); }), "");
        EXPECT_EQ(footprint->used(), one);
    }
    // The bound holds across the tables of the service.
    EXPECT_EQ(failure([&] { put(*other->lock(), priced("two", "1")); }), full);
    // The replacement has no pad, Album or Year, so it gives back enough bytes for the other
    // table's put to fit.
    put(*music->lock(), priced("one", "1"));
    EXPECT_EQ(failure([&] { put(*other->lock(), priced("two", "1")); }), "");
    // A table that ends gives its bytes back.
    const auto kept = music->read()->charge().held();
    // This drops the last pointer to the table, and its destruction returns the charge. The bytes
    // of music are read beforehand, as they alone should remain.
    other.reset();
    EXPECT_EQ(footprint->used(), kept);
    music->lock()->commit(key("A", "one"), nullptr, WriteOrigin::User);
    EXPECT_EQ(footprint->used(), 0U);
}

TEST(TableState, VectorAndTimeToLiveEntriesCountAgainstTheByteBound) {
    using models::dynamodb::settings::TimeToLiveStatus;
    auto description = music_table(false);
    models::dynamodb::vectors::VectorIndex shapes;
    shapes.name = "ByShape";
    shapes.vector_attribute = "v";
    shapes.dimensions = 2;
    shapes.distance_function = models::dynamodb::vectors::DistanceFunction::EUCLIDEAN;
    shapes.projection.type = models::dynamodb::index::ProjectionType::ALL;
    description.vector_indexes = {shapes};
    auto item = priced("one", "1", 100);
    // The vector has two numbers to match the index's two dimensions.
    item["v"] = value::L{{n("1"), n("0")}};
    item["Expires"] = n("1800000000");
    const ttl::TtlRecord expiring{"Expires", TimeToLiveStatus::ENABLED, std::nullopt};

    // The bytes the item brings with both kinds of entry, measured on an unbounded twin.
    TableState twin(description);
    // Set before the put, so that the commit also makes the expiry entry. The twin stays enabled
    // to the end, because its expiry bytes are used again below.
    twin.set_time_to_live(expiring);
    put(twin, item);
    const auto entries =
        twin.description.vector_indexes.at(0).size_bytes + twin.expiry().bytes();
    ASSERT_GT(twin.description.vector_indexes.at(0).size_bytes, stored(item)->bytes);
    ASSERT_GT(twin.expiry().bytes(), 0U);
    const auto all = twin.charge().held();
    EXPECT_EQ(all, stored(item)->bytes + entries);

    const auto full = "RequestLimitExceeded: Storage exceeds the limit of " +
                      std::to_string(all - 1) +
                      " bytes for all tables of the account; delete items or tables to make room";
    auto tight = std::make_shared<footprint::Footprint>(all - 1);
    TableState refused(description, {}, tight);
    refused.set_time_to_live(expiring);
    EXPECT_EQ(failure([&] { put(refused, item); }), full);
    // A refused write must leave no partial charge behind, not even for the item without its
    // entries.
    EXPECT_EQ(tight->used(), 0U);

    auto exact = std::make_shared<footprint::Footprint>(all);
    TableState state(description, {}, exact);
    state.set_time_to_live(expiring);
    EXPECT_EQ(failure([&] { put(state, item); }), "");
    EXPECT_EQ(exact->used(), all);
    // The time-to-live entries go when the index stops following its attribute.
    state.set_time_to_live({"Expires", TimeToLiveStatus::DISABLED, std::nullopt});
    EXPECT_EQ(exact->used(), all - twin.expiry().bytes());
    state.commit(key("A", "one"), nullptr, WriteOrigin::User);
    EXPECT_EQ(exact->used(), 0U);
}

// A naive model of the table: the items by key; everything else is derived from it.
struct Model {
    std::map<PrimaryKey, Item> items;
};

// Recomputes every total from the model's items. The assertions are fatal, which in GoogleTest
// needs a void function and ends only this one, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void expect_matches(const TableState& state, const Model& model) {
    const auto& description = state.description;
    // Storage: the items, totals and one slot per partition.
    std::uint64_t bytes = 0;
    std::map<KeyValue, std::uint64_t> partition_bytes;
    for (const auto& [key, item] : model.items) {
        const auto found = state.storage().find(key);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->item, item);
        const auto size = models::dynamodb::size::item_bytes(item);
        bytes += size;
        partition_bytes[key.hash] += size;
    }
    ASSERT_EQ(state.storage().item_count(), model.items.size());
    ASSERT_EQ(state.storage().size_bytes(), bytes);
    // Equal counts also prove that a partition disappears with its last item. Together with the
    // lookup of each slot below, they make the two sets of scan slots identical.
    ASSERT_EQ(state.storage().partitions().size(), partition_bytes.size());
    ASSERT_EQ(state.storage().scan_slots().size(), partition_bytes.size());
    for (const auto& [value, total] : partition_bytes) {
        ASSERT_EQ(state.storage().partition_bytes(value), total);
        ASSERT_EQ(state.storage().scan_slots().count(scan_order::ScanSlot::of(value)), 1U);
    }
    // Each index: exactly the entries the model's items have.
    for (const auto& index : description.indexes) {
        std::map<std::pair<KeyValue, index_store::IndexSort>, Item> expected;
        std::uint64_t index_bytes = 0;
        for (const auto& [key, item] : model.items) {
            auto entry = index_store::Entry::of(index, description.key_schema, key, stored(item));
            // An item without the attributes an index needs has no entry there, so an index may
            // hold fewer items than the table.
            if (!entry) continue;
            index_bytes += entry->item->bytes;
            // emplace ignores a pair that is already present, while the bytes above were added
            // regardless. The comparison therefore relies on the sort telling apart items whose
            // index attributes are equal.
            expected.emplace(std::make_pair(entry->partition, entry->sort), entry->item->item);
        }
        const auto* shelf = state.indexes().find(index.name);
        ASSERT_NE(shelf, nullptr);
        std::map<std::pair<KeyValue, index_store::IndexSort>, Item> actual;
        for (const auto& [value, partition] : shelf->partitions()) {
            for (const auto& [sort, item] : partition.items)
                actual.emplace(std::make_pair(value, sort), item->item);
        }
        ASSERT_EQ(actual, expected) << index.name;
        ASSERT_EQ(shelf->size_bytes(), index_bytes) << index.name;
        ASSERT_EQ(shelf->scan_slots().size(), shelf->partitions().size()) << index.name;
        ASSERT_EQ(index.item_count, expected.size()) << index.name;
        ASSERT_EQ(index.size_bytes, index_bytes) << index.name;
    }
    ASSERT_EQ(description.item_count, model.items.size());
    ASSERT_EQ(description.size_bytes, bytes);
}

TEST(TableState, RandomWritesMatchANaiveModel) {
    // The largest possible bound refuses nothing here but still counts what is used.
    auto footprint = std::make_shared<footprint::Footprint>(UINT64_MAX);
    TableState state(music_table(), {}, footprint);
    Model model;
    // The seed is fixed, and pick takes a plain remainder because the standard fixes the output of
    // mt19937 but not that of its distributions. A failing step thus repeats everywhere.
    std::mt19937 random(20261217);
    const auto pick = [&](int count) { return static_cast<int>(random() % count); };
    for (int step = 0; step < 2000; ++step) {
        // Six artists and eight titles give only 48 keys for 2000 steps, so writes keep hitting
        // stored items, and a delete may also meet an absent key.
        const auto artist = "a" + std::to_string(pick(6));
        const auto title = "t" + std::to_string(pick(8));
        const auto item_key = key(artist, title);
        if (pick(4) == 0) {
            state.commit(item_key, nullptr, WriteOrigin::User);
            model.items.erase(item_key);
        } else {
            auto item = song(artist, title);
            // Each attribute is sometimes missing, so replacing an item can move it into an index,
            // within it or out of it. The few possible values make equal index keys common.
            if (pick(3) != 0) item["Album"] = s("al" + std::to_string(pick(4)));
            if (pick(3) != 0) item["Year"] = n(std::to_string(1990 + pick(5)));
            if (pick(2) != 0) item["Price"] = n(std::to_string(pick(3)) + ".5");
            if (pick(2) != 0) item["Pad"] = s(std::string(pick(50), 'p'));
            state.commit(item_key, stored(item), WriteOrigin::User);
            model.items[item_key] = item;
        }
        ASSERT_NO_FATAL_FAILURE(expect_matches(state, model)) << "after step " << step;
        // The footprint holds the items and every index entry, as the description counts them.
        std::uint64_t held = state.description.size_bytes;
        for (const auto& index : state.description.indexes) held += index.size_bytes;
        ASSERT_EQ(state.charge().held(), held) << "after step " << step;
        ASSERT_EQ(footprint->used(), held) << "after step " << step;
    }
    // Counting afresh must give the same numbers that the commits kept up step by step.
    state.recount();
    ASSERT_NO_FATAL_FAILURE(expect_matches(state, model));
}

}  // namespace
}  // namespace quoravin::services::dynamodb::table_state
