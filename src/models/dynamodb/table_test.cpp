/*
 * Checks the value records of the table model: capacity changes and their daily decrease count,
 * index removal and activation, index projection, and which update requests count as changing the
 * table. The cases build records by hand and compare the returned copies, so they need no table
 * state, clock or service. Times are offsets from one fixed day, and most indexes come from one
 * small helper.
 */
#include "models/dynamodb/table.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "models/dynamodb/requests.hpp"

namespace quoravin::models::dynamodb {
namespace {

using std::chrono::hours;
using table::TableDescription;
using throughput::ProvisionedThroughput;

// A whole multiple of 86400 seconds, hence midnight UTC: offsets below 24 hours stay in this day,
// and hours(25) is 01:00 of the next.
const date_time::Instant day{std::chrono::seconds(1704067200)};

TEST(DynamoThroughput, ChangeHistory) {
    // Five read and five write units, no decreases today, and neither a last increase nor a last
    // decrease.
    const ProvisionedThroughput start{5, 5, 0, std::nullopt, std::nullopt};
    const auto lowered = start.changed_to(4, 5, day + hours(1));
    EXPECT_EQ(lowered.decreases_today, 1u);
    EXPECT_EQ(lowered.last_decrease, day + hours(1));
    EXPECT_FALSE(lowered.last_increase);
    const auto twice = lowered.changed_to(3, 5, day + hours(2));
    EXPECT_EQ(twice.decreases_today, 2u);
    // The last decrease was at hour 2 of the day before, so the count of 2 drops to 0 and this
    // decrease makes it 1.
    const auto next_day = twice.changed_to(2, 5, day + hours(25));
    EXPECT_EQ(next_day.decreases_today, 1u);
    // A rise keeps today's count, and forgets an earlier day's.
    EXPECT_EQ(twice.changed_to(9, 5, day + hours(3)).decreases_today, 2u);
    EXPECT_EQ(twice.changed_to(9, 5, day + hours(30)).decreases_today, 0u);
    EXPECT_EQ(start.changed_to(9, 5, day).decreases_today, 0u);
    // One unit up and the other down sets both dates.
    const auto both = start.changed_to(6, 4, day);
    EXPECT_EQ(both.last_increase, day);
    EXPECT_EQ(both.last_decrease, day);
    EXPECT_EQ(both.read_capacity_units, 6u);
    EXPECT_EQ(both.write_capacity_units, 4u);
}

// Builds an index with a string hash key and no range key; its status is left at the default,
// which the activation test relies on being CREATING.
index::IndexDescription index_on(std::string name, std::string key,
                                 index::ProjectionType type = index::ProjectionType::KEYS_ONLY) {
    index::IndexDescription out;
    out.name = std::move(name);
    out.key_schema = {{std::move(key), key::ScalarType::S}, std::nullopt};
    out.projection = {type, {}};
    return out;
}

TEST(DynamoTableRecord, WithoutIndexPrunesDefinitions) {
    TableDescription table;
    table.key_schema = {{"pk", key::ScalarType::S}, std::nullopt};
    table.attribute_definitions = {{"album", key::ScalarType::S},
                                   {"pk", key::ScalarType::S},
                                   {"year", key::ScalarType::N}};
    // The third index is keyed on the table's own hash attribute, so "pk" has two users and must
    // outlive that index.
    table.indexes = {index_on("byAlbum", "album"), index_on("byYear", "year"),
                     index_on("byKey", "pk")};
    // Only this index uses "album", so that definition goes, while "pk" and "year" stay in their
    // old order.
    const auto dropped = table.without_index("byAlbum");
    EXPECT_EQ(dropped.indexes.size(), 2u);
    EXPECT_EQ(dropped.attribute_definitions,
              (std::vector<key::AttributeDefinition>{{"pk", key::ScalarType::S},
                                                     {"year", key::ScalarType::N}}));
    // A table key stays defined when its last index goes.
    EXPECT_EQ(dropped.without_index("byKey").attribute_definitions.size(), 2u);
}

TEST(DynamoTableRecord, Activation) {
    TableDescription table;
    auto creating = index_on("a", "x");
    creating.backfilling = true;
    auto deleting = index_on("b", "y");
    // A state other than CREATING, to show that activation leaves it alone.
    deleting.status = table::TableStatus::DELETING;
    table.indexes = {creating, deleting};
    table.vector_indexes = {vectors::VectorIndex{}};
    const auto active = table.activated(false);
    EXPECT_EQ(active.status, table::TableStatus::ACTIVE);
    EXPECT_EQ(active.indexes[0].status, table::TableStatus::ACTIVE);
    EXPECT_FALSE(active.indexes[0].backfilling);
    EXPECT_EQ(active.indexes[1].status, table::TableStatus::DELETING);
    EXPECT_EQ(active.vector_indexes[0].status, table::TableStatus::ACTIVE);
    // With the flag set the table still becomes ACTIVE, but both kinds of index stay CREATING.
    const auto kept = table.activated(true);
    EXPECT_EQ(kept.status, table::TableStatus::ACTIVE);
    EXPECT_EQ(kept.indexes[0].status, table::TableStatus::CREATING);
    EXPECT_EQ(kept.vector_indexes[0].status, table::TableStatus::CREATING);
}

TEST(DynamoIndexRecord, Projection) {
    const key::KeySchema table_keys{{"pk", key::ScalarType::S}, key::KeyElement{"sk", key::ScalarType::S}};
    auto keys_only = index_on("i", "album");
    // The index's own key comes first, then the table's hash and range keys.
    EXPECT_EQ(keys_only.key_names(table_keys),
              (std::vector<AttributeName>{"album", "pk", "sk"}));
    EXPECT_TRUE(keys_only.projects(table_keys, "pk"));
    EXPECT_FALSE(keys_only.projects(table_keys, "other"));
    EXPECT_TRUE(index_on("i", "album", index::ProjectionType::ALL).projects(table_keys, "other"));
    auto include = index_on("i", "album", index::ProjectionType::INCLUDE);
    include.projection.non_key_attributes = {"year"};
    EXPECT_TRUE(include.projects(table_keys, "year"));

    // The item has no "sk", although the table schema names it: projecting must leave it out
    // rather than fail or add an empty entry.
    const Item item{{"pk", value::S{"p"}}, {"album", value::S{"a"}}, {"year", value::S{"1999"}},
                    {"other", value::S{"o"}}};
    // "year" is kept because the index lists it as a non-key attribute; "other" is neither a key
    // nor listed, so it is dropped.
    EXPECT_EQ(include.project(table_keys, item),
              (Item{{"pk", value::S{"p"}}, {"album", value::S{"a"}}, {"year", value::S{"1999"}}}));
    EXPECT_EQ(keys_only.project(table_keys, item),
              (Item{{"pk", value::S{"p"}}, {"album", value::S{"a"}}}));
}

TEST(DynamoTableUpdate, ChangesTable) {
    requests::TableUpdate update;
    EXPECT_FALSE(update.changes_table());
    // Replica updates alone do not count as a change to the table.
    update.replica_updates = {replicas::DeleteReplica{"eu-west-1"}};
    EXPECT_FALSE(update.changes_table());
    // Giving the setting is what counts, even when the value given is false.
    update.deletion_protection = false;
    EXPECT_TRUE(update.changes_table());
}

}  // namespace
}  // namespace quoravin::models::dynamodb
