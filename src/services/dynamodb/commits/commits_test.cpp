/*
 * Exercises the batch commit and its reports on real in-memory tables locked through lock_all. One
 * pair of tests covers the reports: which tables appear, in what order, and how their records
 * merge. The other pair covers commit_all: a commit failing partway must leave the other tables as
 * they were, and all writes of a request must carry one journal time.
 */
#include "services/dynamodb/commits/commits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "services/clock/clock.hpp"

#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::commits {
namespace {

using namespace test_support::ddb;
using table_state::Table;
using table_state::TableState;

// The locked set is looked up by table name, so the tables locked together in a test need distinct
// names.
std::shared_ptr<Table> table_named(std::string name, bool with_indexes) {
    auto description = music_table(with_indexes);
    description.name = std::move(name);
    return std::make_shared<Table>(TableState(description));
}

TEST(Commits, MetricsOnlyForTablesWithLocalIndexesInNameOrder) {
    auto tables = table_state::lock_all(
        {table_named("Zeta", true), table_named("Alpha", true), table_named("Plain", false)});
    std::vector<CommittedWrite> writes;
    // The order is deliberately not alphabetical, and Zeta comes twice with the same key, so its
    // second write replaces the first item.
    for (const auto* name : {"Zeta", "Plain", "Alpha", "Zeta"}) {
        const auto title = std::string("t") + name;
        auto change =
            tables.at(name)->commit(key("A", title), stored(song("A", title)), WriteOrigin::User);
        writes.push_back(CommittedWrite{std::move(change), name});
    }
    // Without the request for metrics nothing is reported, even though two of the tables have
    // local indexes.
    EXPECT_TRUE(metrics(tables, writes, false).empty());
    const auto reported = metrics(tables, writes, true);
    // Plain has no local index and so drops out, leaving two tables of the three written.
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_EQ(reported[0].first, "Alpha");
    EXPECT_EQ(reported[0].second.size(), 1U);
    EXPECT_EQ(reported[1].first, "Zeta");
    ASSERT_EQ(reported[1].second.size(), 2U);
    // Both writes of Zeta report the collection as it stands after them.
    EXPECT_EQ(reported[1].second[0].size_bytes, tables.at("Zeta")->collections().size(key_s("A")));
    // The collection is identified by its partition attribute alone, without the title.
    EXPECT_EQ(reported[1].second[0].key, (Item{{"Artist", s("A")}}));
}

TEST(Commits, CapacityMergedPerTable) {
    // Zeta is split around Alpha, so the merge has to find the earlier record rather than compare
    // neighbours.
    const std::vector<ConsumedCapacity> consumed{
        {"Zeta", {{"g", 2}}, {}, 2},
        {"Alpha", {}, {{"l", 1}}, 4},
        {"Zeta", {{"g", 2}, {"h", 1}}, {}, 2},
    };
    EXPECT_TRUE(per_table(ReturnCapacity::NONE, consumed).empty());
    const auto reported = per_table(ReturnCapacity::INDEXES, consumed);
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_EQ(reported[0].consumed, (ConsumedCapacity{"Alpha", {}, {{"l", 1}}, 4}));
    // Totals add up as 2 + 2 = 4, and so does index g; index h occurs in one record only and keeps
    // its 1.
    EXPECT_EQ(reported[1].consumed, (ConsumedCapacity{"Zeta", {{"g", 4}, {"h", 1}}, {}, 4}));
    EXPECT_EQ(reported[1].mode, ReturnCapacity::INDEXES);
}

// A commit that fails halfway takes back the writes committed before it: the other tables end
// as they began, and only the failing table is poisoned.
TEST(Commits, AllOrNothingWhenACommitFails) {
    auto tables = table_state::lock_all({table_named("Alpha", true), table_named("Zeta", false)});
    auto& alpha = *tables.at("Alpha");
    // These handles are kept so that the checks below can tell the original stored item from a new
    // one with equal contents.
    const auto kept = stored(song("A", "kept"));
    const auto gone = stored(song("A", "gone"));
    alpha.commit(key("A", "kept"), kept, WriteOrigin::User);
    alpha.commit(key("A", "gone"), gone, WriteOrigin::User);
    // Copied before the failing request, since the rollback must restore the counts, sizes and
    // index figures as well as the items.
    const auto before = alpha.description;
    tables.at("Zeta")->inject_commit_fault([](std::string_view step) {
        // Fails inside Zeta's commit, after it has begun, which is what poisons the table; a
        // refusal beforehand would not test the rollback.
        if (step == "indexes") throw std::runtime_error("halfway");
    });
    // The three Alpha writes cover the cases to undo: a replacement, a deletion and an insertion.
    // Zeta comes last, so all three are already committed when it fails.
    std::vector<PlannedWrite> writes{
        {stored(song("A", "kept")), "Alpha", key("A", "kept")},
        {nullptr, "Alpha", key("A", "gone")},
        {stored(song("A", "new")), "Alpha", key("A", "new")},
        {stored(song("A", "z")), "Zeta", key("A", "z")},
    };
    EXPECT_THROW(commit_all(tables, writes, journal::Time{}), std::runtime_error);
    // The replacement had the same contents, so finding the original handle shows that the old
    // item itself was put back.
    EXPECT_EQ(alpha.storage().find(key("A", "kept")), kept);
    EXPECT_EQ(alpha.storage().find(key("A", "gone")), gone);
    // This key did not exist before, so undoing its write means deleting it.
    EXPECT_EQ(alpha.storage().find(key("A", "new")), nullptr);
    EXPECT_EQ(alpha.description.item_count, before.item_count);
    EXPECT_EQ(alpha.description.size_bytes, before.size_bytes);
    EXPECT_EQ(alpha.description.indexes, before.indexes);
    EXPECT_FALSE(alpha.poisoned());
    EXPECT_TRUE(tables.at("Zeta")->poisoned());
    // A table outside the set fails before anything is written.
    writes.back().table = "Elsewhere";
    writes.erase(writes.begin() + 1);
    // The stray table is named by the last write, yet the Alpha insertion ahead of it must not
    // appear: names are resolved for the whole list before the first commit.
    EXPECT_THROW(commit_all(tables, writes, journal::Time{}), AwsError);
    EXPECT_EQ(alpha.storage().find(key("A", "new")), nullptr);
}

// The writes of one request share one time in every recovery journal, so a restore sees all of
// them or none.
TEST(Commits, OneJournalTimeForAllWrites) {
    // The journals start at 100 seconds and the writes are stamped 160, so the moment just before
    // the writes lies within the journals' history.
    auto clock = std::make_shared<clock::ManualClock>(journal::Time(std::chrono::seconds(100)));
    auto tables = table_state::lock_all({table_named("Alpha", false), table_named("Zeta", false)});
    for (auto& [name, state] : tables) {
        state->journal = journal::JournalHandle::start(name, {}, 35, clock);
    }
    const journal::Time at(std::chrono::seconds(160));
    commit_all(tables,
               {{stored(song("A", "1")), "Alpha", key("A", "1")},
                {stored(song("A", "2")), "Zeta", key("A", "2")},
                {stored(song("A", "3")), "Alpha", key("A", "3")}},
               at);
    for (auto& [name, state] : tables) {
        const auto journal = state->journal->read();
        for (const auto& entry : journal->entries) EXPECT_EQ(entry.at, at) << name;
        // One nanosecond before the shared time neither table holds an item, so no instant shows
        // only part of the request.
        EXPECT_EQ(journal->items_at(at - std::chrono::nanoseconds(1)).item_count(), 0U) << name;
    }
    // A view at exactly the shared time includes the writes made at it: both Alpha items are
    // there, though the Zeta write was committed between them.
    EXPECT_EQ(tables.at("Alpha")->journal->read()->items_at(at).item_count(), 2U);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::commits
