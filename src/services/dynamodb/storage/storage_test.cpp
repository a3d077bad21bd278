/*
 * Checks Storage, the Shelf beneath it and the scan slots against small hand-built tables.
 * `expect_consistent` recounts what the shelf tracks incrementally, so a test calls it after a run
 * of changes to catch a total or slot that drifted. The remaining tests pin the sort order inside
 * a partition, the hash values and slot order, and the two-step insert when other writes come
 * between its steps.
 */
#include "services/dynamodb/storage/storage.hpp"

#include <gtest/gtest.h>

#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::storage {
namespace {

using scan_order::ScanSlot;
using namespace test_support::ddb;

// The invariants every operation keeps, checked against a recount of the items.
void expect_consistent(const Storage& items) {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    ASSERT_EQ(items.partitions().size(), items.scan_slots().size());
    for (const auto& [value, partition] : items.partitions()) {
        EXPECT_FALSE(partition.items.empty());
        std::uint64_t partition_bytes = 0;
        for (const auto& [sort, item] : partition.items) partition_bytes += item->bytes;
        EXPECT_EQ(partition.bytes, partition_bytes);
        // `of` hashes the value afresh, so a slot filed under a wrong hash is not found. Together
        // with the equal sizes asserted above, this also rules out a slot left behind without a
        // partition.
        EXPECT_EQ(items.scan_slots().count(ScanSlot::of(value)), 1U);
        count += partition.items.size();
        bytes += partition_bytes;
    }
    EXPECT_EQ(items.item_count(), count);
    EXPECT_EQ(items.size_bytes(), bytes);
}

TEST(Storage, InsertReplaceAndRemoveKeepTotalsAndSlots) {
    Storage items;
    const auto first = stored(song("A", "one"));
    const auto bigger = stored(Item{{"Artist", s("A")}, {"SongTitle", s("one")}, {"X", s("xxxx")}});
    EXPECT_EQ(items.insert(key("A", "one"), first), nullptr);
    EXPECT_EQ(items.insert(key("A", "two"), stored(song("A", "two"))), nullptr);
    EXPECT_EQ(items.item_count(), 2U);
    EXPECT_EQ(items.scan_slots().size(), 1U);

    // A replacement returns the old item, keeps the count and moves the totals by the difference.
    const auto before = items.size_bytes();
    EXPECT_EQ(items.insert(key("A", "one"), bigger), first);
    EXPECT_EQ(items.item_count(), 2U);
    // The new size is added before the old one is taken off, so the unsigned sum does not dip
    // below zero.
    EXPECT_EQ(items.size_bytes(), before + bigger->bytes - first->bytes);
    // "A" is the one partition here, so its bytes are the whole table's.
    EXPECT_EQ(items.partition_bytes(key_s("A")), items.size_bytes());
    EXPECT_EQ(items.scan_slots().size(), 1U);
    expect_consistent(items);

    // A sort value the partition lacks, and a partition that is absent, change nothing.
    EXPECT_EQ(items.remove(key("A", "three")), nullptr);
    EXPECT_EQ(items.remove(key("B", "one")), nullptr);
    EXPECT_EQ(items.item_count(), 2U);
    EXPECT_EQ(items.size_bytes(), before + bigger->bytes - first->bytes);

    // The last item of a partition takes its partition, byte total and slot with it.
    EXPECT_EQ(items.remove(key("A", "one")), bigger);
    EXPECT_NE(items.remove(key("A", "two")), nullptr);
    EXPECT_TRUE(items.partitions().empty());
    EXPECT_TRUE(items.scan_slots().empty());
    EXPECT_EQ(items.partition_bytes(key_s("A")), 0U);
    EXPECT_EQ(items.size_bytes(), 0U);
    EXPECT_EQ(items.item_count(), 0U);

    // Filling the emptied storage again shows that the removal left no stale slot or byte count to
    // add to.
    items.insert(key("A", "one"), first);
    EXPECT_EQ(items.scan_slots().size(), 1U);
    EXPECT_EQ(items.partition_bytes(key_s("A")), first->bytes);
    expect_consistent(items);
}

TEST(Storage, WithoutSortKeyEachPartitionHoldsOneItem) {
    Storage items;
    items.insert(key("A"), stored(Item{{"pk", s("A")}}));
    items.insert(key("A"), stored(Item{{"pk", s("A")}, {"v", n("1")}}));
    ASSERT_EQ(items.partitions().size(), 1U);
    const auto& partition = items.partitions().begin()->second;
    ASSERT_EQ(partition.items.size(), 1U);
    // Without a range key the sort value is nullopt, so the second insert meets the same map key
    // and replaces the first item.
    EXPECT_FALSE(partition.items.begin()->first.has_value());
    EXPECT_NE(items.find(key("A")), nullptr);
}

TEST(Storage, MissingSortValueComesFirst) {
    shelf::Shelf<SortValue> items;
    items.insert(key_s("p"), key_s("a"), stored(Item{}));
    items.insert(key_s("p"), std::nullopt, stored(Item{}));
    // The missing sort value went in second yet comes out first, because an empty optional
    // compares less than one holding a value.
    EXPECT_FALSE(items.partition(key_s("p"))->items.begin()->first.has_value());
}

TEST(ScanSlot, HashesTheTypeLetterAndTheValuesBytes) {
    const struct {
        KeyValue value;
        std::uint64_t hash;
    } cases[] = {
        {key_s("abc"), 0x34212d24c118a026ULL},
        {key_n("1"), 0x09207b07b5b5a6a0ULL},
        {key_n("1.0"), 0x09207b07b5b5a6a0ULL},
        {key_n("10E-1"), 0x09207b07b5b5a6a0ULL},
        {key_b(std::string("\x00\xff", 2)), 0x14fec919afded980ULL},
    };
    // The three spellings of the number one expect a single hash. The binary case passes its
    // length, 2, because the bytes start with a zero that would otherwise end the string at once.
    for (const auto& c : cases) {
        EXPECT_EQ(scan_order::slot_hash(c.value), c.hash) << c.value.attribute_value().tag();
    }
    // Never the base64 text of the bytes.
    EXPECT_NE(scan_order::slot_hash(key_b(std::string("\x00\xff", 2))), 0x3dcb6bdc33a3f9dbULL);
}

TEST(ScanSlot, EqualHashesOrderByValue) {
    shelf::Shelf<SortValue>::Slots slots;
    slots.insert(ScanSlot{7, key_s("b")});
    slots.insert(ScanSlot{7, key_n("5")});
    slots.insert(ScanSlot{7, key_s("a")});
    slots.insert(ScanSlot{3, key_s("z")});
    std::vector<KeyValue> order;
    for (const auto& slot : slots) order.push_back(slot.key);
    // Hash 3 puts "z" ahead of the three slots sharing hash 7. Those fall back to KeyValue order,
    // where both strings precede the number.
    EXPECT_EQ(order, (std::vector<KeyValue>{key_s("z"), key_s("a"), key_s("b"), key_n("5")}));
    const auto probe = key_s("b");
    EXPECT_NE(slots.find(scan_order::SlotRef{7, &probe}), slots.end());
    // The same value under another hash is not found, since the lookup compares hashes first.
    // `probe` is a named variable because SlotRef keeps a pointer to it.
    EXPECT_EQ(slots.find(scan_order::SlotRef{3, &probe}), slots.end());
}

// A placement stays correct when the shelf changed between place and settle.
TEST(Storage, PlacementSurvivesChangesBeforeSettle) {
    Storage items;
    // The keys are named variables because a placement borrows them until it is settled.
    const auto a1 = key("A", "1");
    const auto a2 = key("A", "2");
    items.insert(a1, stored(song("A", "1")));
    // Partition "A" exists at this point, so the placement carries an item node alone. Once the
    // partition is gone, `settle` has to build the partition and its slot itself.
    auto into_existing = items.place(a2, stored(song("A", "2")));
    items.remove(a1);  // the partition it was placed into is gone
    EXPECT_EQ(items.settle(std::move(into_existing)), nullptr);
    expect_consistent(items);
    EXPECT_EQ(items.item_count(), 1U);

    const auto b1 = key("B", "1");
    const auto b2 = key("B", "2");
    // Here the placement carries a whole partition and a slot. `settle` finds "B" already present,
    // moves just the item node across and drops the rest, so the slot is not doubled.
    auto into_new = items.place(b1, stored(song("B", "1")));
    items.insert(b2, stored(song("B", "2")));  // the partition it would create now exists
    EXPECT_EQ(items.settle(std::move(into_new)), nullptr);
    expect_consistent(items);
    // One item left in "A" and two in "B".
    EXPECT_EQ(items.item_count(), 3U);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::storage
