#include "services/dynamodb/commits/commits.hpp"

#include <gtest/gtest.h>

#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::commits {
namespace {

using namespace test_support::ddb;
using models::dynamodb::capacity::IndexUnits;
using models::dynamodb::ttl::WriteOrigin;
using table_state::Table;
using table_state::TableState;

std::shared_ptr<Table> table_named(std::string name, bool with_indexes) {
    auto description = music_table(with_indexes);
    description.name = std::move(name);
    return std::make_shared<Table>(TableState(description));
}

TEST(Commits, MetricsOnlyForTablesWithLocalIndexesInNameOrder) {
    auto tables = table_state::lock_all(
        {table_named("Zeta", true), table_named("Alpha", true), table_named("Plain", false)});
    std::vector<CommittedWrite> writes;
    for (const auto* name : {"Zeta", "Plain", "Alpha", "Zeta"}) {
        const auto title = std::string("t") + name;
        auto change =
            tables.at(name)->commit(key("A", title), stored(song("A", title)), WriteOrigin::User);
        writes.push_back(CommittedWrite{std::move(change), name});
    }
    EXPECT_TRUE(metrics(tables, writes, false).empty());
    const auto reported = metrics(tables, writes, true);
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_EQ(reported[0].first, "Alpha");
    EXPECT_EQ(reported[0].second.size(), 1U);
    EXPECT_EQ(reported[1].first, "Zeta");
    ASSERT_EQ(reported[1].second.size(), 2U);
    // Both writes of Zeta report the collection as it stands after them.
    EXPECT_EQ(reported[1].second[0].size_bytes, tables.at("Zeta")->collection_size(key_s("A")));
    EXPECT_EQ(reported[1].second[0].key, (Item{{"Artist", s("A")}}));
}

TEST(Commits, CapacityMergedPerTable) {
    const std::vector<ConsumedCapacity> consumed{
        {"Zeta", {{"g", 2}}, {}, 2},
        {"Alpha", {}, {{"l", 1}}, 4},
        {"Zeta", {{"g", 2}, {"h", 1}}, {}, 2},
    };
    EXPECT_TRUE(per_table(ReturnCapacity::NONE, consumed).empty());
    const auto reported = per_table(ReturnCapacity::INDEXES, consumed);
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_EQ(reported[0].consumed, (ConsumedCapacity{"Alpha", {}, {{"l", 1}}, 4}));
    EXPECT_EQ(reported[1].consumed, (ConsumedCapacity{"Zeta", {{"g", 4}, {"h", 1}}, {}, 4}));
    EXPECT_EQ(reported[1].mode, ReturnCapacity::INDEXES);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::commits
