/*
 * Exercises a table's recovery journal: which writes become entries, when old entries move into
 * the base, and how a past state or the net changes of an interval are worked out. Tests record
 * changes through a handle, read a journal from it and inspect its entries, base and window. The
 * handles share one manual clock with the fixture, so days pass by advancing it. The last test
 * feeds the journal through a table's commits instead of calling record itself.
 */
#include "services/dynamodb/journal/journal.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::journal {
namespace {

using namespace std::chrono_literals;
using namespace test_support::ddb;

Item priced_song(const char* price) {
    auto item = song("A", "x");
    item["Price"] = n(price);
    return item;
}

class RecoveryJournal : public ::testing::Test {
  protected:
    RecoveryJournal()
        : time(std::make_shared<clock::ManualClock>(Time(std::chrono::seconds(1'700'000'000)))),
          start(time->now()) {}

    // The handle gets the fixture's own clock, so advancing time after this call ages the entries
    // it holds. The items become the base on which later entries build.
    JournalHandle started(std::uint32_t days, Storage items = {}) {
        return JournalHandle::start("arn:table/Music", std::move(items), days, time);
    }
    // A null old item stands for a creation, a null new item for a deletion, and both null for a
    // write that found nothing and left nothing.
    static Change write(const char* title, StoredItemPtr old_item, StoredItemPtr new_item) {
        return Change{std::move(old_item), std::move(new_item), key("A", title), WriteOrigin::User};
    }

    // Must stay declared before start: members are initialised in declaration order, and start
    // reads this clock.
    std::shared_ptr<clock::ManualClock> time;
    Time start;
};

TEST_F(RecoveryJournal, WindowOfAFreshJournal) {
    auto handle = started(35);
    time->advance(100s);
    const auto window = handle.read()->window(time->now());
    EXPECT_EQ(window.earliest, start);
    // The latest point trails the clock by 300 s. After 100 s it lies 200 s before the journal's
    // start, so the window is still empty, which the next check states as latest below earliest.
    EXPECT_EQ(window.latest, time->now() - 300s);
    EXPECT_LT(window.latest, window.earliest);
    EXPECT_EQ(window.period_days, 35U);
}

TEST_F(RecoveryJournal, OnlyEffectiveWritesAreRecorded) {
    auto handle = started(1);
    const auto item = stored(song("A", "x"));
    handle.record(write("x", nullptr, nullptr));
    // The new item is built separately but has equal content, so a write is judged by what the
    // items hold and not by whether they are the same object.
    handle.record(write("x", item, stored(song("A", "x"))));
    EXPECT_TRUE(handle.read()->entries.empty());
    handle.record(write("x", nullptr, item));
    ASSERT_EQ(handle.read()->entries.size(), 1U);
    EXPECT_EQ(handle.read()->entries.front().new_item, item) << "entries share the item";
}

TEST_F(RecoveryJournal, OldEntriesFoldIntoTheBase) {
    auto handle = started(1);
    const auto item = stored(song("A", "x"));
    handle.record(write("x", nullptr, item));
    // One hour past the one-day period: the entry now lies before the 24 h edge, and the read
    // moves it into the base.
    time->advance(25h);
    auto journal = handle.read();
    EXPECT_TRUE(journal->entries.empty());
    EXPECT_EQ(journal->base.find(key("A", "x")), item);
    // The base is dated at the edge of the period, not at the time of the write folded into it,
    // which was an hour earlier.
    EXPECT_EQ(journal->base_at, time->now() - 24h);
    EXPECT_EQ(journal->window(time->now()).earliest, time->now() - 24h);
}

TEST_F(RecoveryJournal, LoweringThePeriodFoldsAtTheNextRead) {
    auto handle = started(35);
    handle.record(write("x", nullptr, stored(song("A", "x"))));
    time->advance(48h);
    // with_period consumes the handle, so its result has to be assigned back. An entry 48 h old is
    // inside 35 days and stays; under one day it is outside, and the next read folds it.
    handle = std::move(handle).with_period(35);
    EXPECT_EQ(handle.read()->entries.size(), 1U);
    handle = std::move(handle).with_period(1);
    EXPECT_EQ(handle.read()->entries.size(), 0U);
}

TEST_F(RecoveryJournal, ItemsAtAndChangesAtTheirBoundaries) {
    Storage base;
    const auto original = stored(song("A", "kept"));
    base.insert(key("A", "kept"), original);
    auto handle = started(35, base);
    EXPECT_EQ(handle.read()->base.find(key("A", "kept")), original) << "the base shares items";

    const auto first = stored(priced_song("1"));
    const auto second = stored(priced_song("2"));
    // Counted from the start, x is created at 10 s (t1) and replaced at 20 s (t2), while gone is
    // created at 30 s and deleted at 40 s (t4).
    time->advance(10s);
    const auto t1 = time->now();
    handle.record(write("x", nullptr, first));
    time->advance(10s);
    const auto t2 = time->now();
    handle.record(write("x", first, second));
    time->advance(10s);
    handle.record(write("gone", nullptr, stored(song("A", "gone"))));
    time->advance(10s);
    const auto t4 = time->now();
    handle.record(write("gone", stored(song("A", "gone")), nullptr));

    auto journal = handle.read();
    const struct {
        const char* name;
        Time at;
        StoredItemPtr x;
    } points[] = {
        {"before any write", t1 - 1s, nullptr},
        {"exactly the first write", t1, first},
        {"between the writes", t2 - 1s, first},
        {"after both", t4, second},
    };
    for (const auto& point : points) {
        const auto items = journal->items_at(point.at);
        EXPECT_EQ(items.find(key("A", "x")), point.x) << point.name;
        EXPECT_EQ(items.find(key("A", "kept")), original) << point.name;
    }
    // A deletion at exactly the requested time already counts, just as the creation at t1 does.
    EXPECT_EQ(journal->items_at(t4).find(key("A", "gone")), nullptr);
    EXPECT_EQ(journal->entries.size(), 4U) << "items_at leaves the journal as it was";

    // (t1, t2]: the first write is out, the second in.
    auto changes = journal->changes(t1, t2);
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].old_item, first);
    EXPECT_EQ(changes[0].new_item, second);
    EXPECT_EQ(changes[0].at, t2);
    // Created and deleted inside the interval: neither item; keys in PrimaryKey order.
    changes = journal->changes(t1 - 1s, t4);
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[0].key, key("A", "gone"));
    EXPECT_FALSE(changes[0].old_item);
    EXPECT_FALSE(changes[0].new_item);
    EXPECT_EQ(changes[1].key, key("A", "x"));
    EXPECT_FALSE(changes[1].old_item);
    // The two writes of x collapse into one change from absent to second; the value in between,
    // first, does not show up.
    EXPECT_EQ(changes[1].new_item, second);
}

TEST_F(RecoveryJournal, DeletedTableKeepsItsDeletionTimeAsLatest) {
    auto handle = started(35);
    time->advance(1h);
    const auto deleted_at = time->now();
    DeletedJournal closed{std::move(handle).close(music_table())};
    time->advance(24h * 10);
    auto journal = closed.read(time->now());
    ASSERT_TRUE(journal->deleted);
    EXPECT_EQ(journal->deleted->first.name, "Music");
    // Ten days later the latest point is still the moment of closing, without the 300 s lag that a
    // live table's window has.
    EXPECT_EQ(journal->window(time->now()).latest, deleted_at);
}

TEST_F(RecoveryJournal, TableCommitsFeedTheJournal) {
    table_state::TableState state(music_table(false));
    // The journal starts from the table's own storage, so its base and the table agree before the
    // first commit.
    state.journal = started(35, state.storage());
    const auto item = stored(song("A", "x"));
    state.commit(key("A", "x"), item, WriteOrigin::User);
    state.commit(key("A", "x"), stored(song("A", "x")), WriteOrigin::User);
    // Deletes a key that was not there. With the equal rewrite above, two of the three commits
    // change nothing, which leaves one entry.
    state.commit(key("A", "y"), nullptr, std::nullopt);
    auto journal = state.journal->read();
    ASSERT_EQ(journal->entries.size(), 1U);
    EXPECT_EQ(journal->entries.front().new_item, item);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::journal
