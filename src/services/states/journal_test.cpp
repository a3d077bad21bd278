/*
 * Tests the history's numbering, paging, locking and byte counts, along with the helper that
 * builds event details and the naming of an event's details key. Time comes from a manual clock,
 * so timestamps change only when a test advances it and differences can be checked exactly. The
 * size tests use bounds instead of exact totals, which leaves room for key names and the small
 * truncation markers.
 */
#include "services/states/journal.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quoravin::services::states::journal {
namespace {

using nlohmann::json;

// Gives each caller its own clock at a fixed start time, so no test sees another's advances.
std::shared_ptr<clock::ManualClock> manual_clock() {
    return std::make_shared<clock::ManualClock>(
        clock::WallTime{std::chrono::seconds(1'714'564'800)});
}

TEST(StatesJournal, NumbersEventsFromOneAndStampsThemWithTheClock) {
    auto time = manual_clock();
    Journal journal(time);
    EXPECT_TRUE(journal.events().empty());
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(journal.record("PassStateEntered", {{"n", i}}), static_cast<std::uint64_t>(i));
        // Advancing after the record leaves event 1 at the start time, and nine advances lie
        // between events 1 and 10: 9 * 250 ms = 2250 ms.
        time->advance(std::chrono::milliseconds(250));
    }
    const auto events = journal.events();
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[0].id, 1u);
    EXPECT_EQ(events[0].previous_event_id, 0u);
    EXPECT_EQ(events[9].id, 10u);
    EXPECT_EQ(events[9].previous_event_id, 9u);
    EXPECT_EQ(events[9].details, json({{"n", 10}}));
    EXPECT_EQ(events[9].timestamp - events[0].timestamp, std::chrono::milliseconds(2250));
}

TEST(StatesJournal, AWindowCopiesOnlyItsPageInEitherOrder) {
    Journal journal(manual_clock());
    // A bare number as details also shows that record accepts values that are not objects.
    for (int i = 0; i < 5; ++i) journal.record("E", json(i));
    auto ids = [&](std::size_t offset, std::size_t count, bool reverse) {
        std::vector<std::uint64_t> out;
        for (const auto& event : journal.events(offset, count, reverse)) out.push_back(event.id);
        return out;
    };
    EXPECT_EQ(ids(0, 2, false), (std::vector<std::uint64_t>{1, 2}));
    // Ten are asked for but two remain after the offset, so the page is short.
    EXPECT_EQ(ids(3, 10, false), (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(ids(0, 2, true), (std::vector<std::uint64_t>{5, 4}));
    // In reverse the offset counts from the newest: skipping 5, 4, 3 and 2 leaves id 1.
    EXPECT_EQ(ids(4, 2, true), (std::vector<std::uint64_t>{1}));
    // An offset equal to the size is already past the end.
    EXPECT_TRUE(ids(5, 1, false).empty());
    EXPECT_TRUE(ids(1, 0, true).empty());
}

// Recorders on several threads: every id appears once, in the order they took the lock, and the
// timestamps (read under it) never go back.
TEST(StatesJournal, ConcurrentRecordersGetContiguousIds) {
    auto time = manual_clock();
    Journal journal(time);
    std::vector<std::thread> branches;
    for (int b = 0; b < 4; ++b) {
        branches.emplace_back([&journal, &time, b] {
            for (int i = 0; i < 200; ++i) {
                journal.record("PassStateEntered", {{"branch", b}});
                // The clock moves outside the journal's lock, so another thread's record may fall
                // between this thread's record and its advance.
                time->advance(std::chrono::nanoseconds(1));
            }
        });
    }
    // All recorders must finish before the copy is taken, or the count could be short of 4 * 200.
    for (auto& branch : branches) branch.join();
    const auto events = journal.events();
    ASSERT_EQ(events.size(), 800u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].id, i + 1);
        EXPECT_EQ(events[i].previous_event_id, i);
        if (i > 0) {
            // Equal stamps are allowed, since two threads can record before either advances the
            // clock.
            EXPECT_GE(events[i].timestamp, events[i - 1].timestamp);
        }
    }
}

// What a history counts itself as holding grows by every event's texts, the truncated data not
// among them, so that a long history of short events counts as more than its data.
TEST(StatesJournal, CountsTheTextsItHoldsWithEachEventsOverhead) {
    Journal journal(manual_clock());
    EXPECT_EQ(journal.bytes(), 0u);
    // As JSON text the string gains two quotes, so the first event keeps max_data_bytes - 8 bytes
    // and leaves 8, far too few for the second.
    const std::string big(max_data_bytes - 10, 'x');
    journal.record("Started", with_data(json::object(), "input", big));
    const std::size_t first = journal.bytes();
    EXPECT_GE(first, event_overhead_bytes + big.size() + 2);
    // Beside the overhead and the big text there are 45 bytes: 7 for the type, 5 and 12 for the
    // keys, 2 for the quotes and 19 for {"truncated":false}.
    EXPECT_LT(first, event_overhead_bytes + big.size() + 100);
    // Past the data bound the text is dropped, and so is its count.
    journal.record("Exited", with_data(json::object(), "output", big));
    EXPECT_FALSE(journal.events()[1].details.contains("output"));
    // The marker stays and is counted: 6 for the type, 13 for "outputDetails" and 18 for
    // {"truncated":true} make 37.
    EXPECT_LT(journal.bytes() - first, event_overhead_bytes + 100);
    const std::size_t before = journal.bytes();
    for (int i = 0; i < 1000; ++i) journal.record("PassStateEntered", {{"name", "P"}, {"n", i}});
    EXPECT_GE(journal.bytes() - before, 1000 * event_overhead_bytes);
}

TEST(StatesJournal, WithDataAddsTheCompactTextAndItsDetails) {
    struct Case {
        json details;
        std::string key;
        json data;
        json expected;
    };
    // The cases cover sorted keys in the text, details that are not an object, a string that keeps
    // its quotes, and an earlier value under the same key being replaced.
    const std::vector<Case> cases = {
        {{{"name", "A"}},
         "input",
         {{"b", 1}, {"a", {1, 2}}},
         {{"input", R"({"a":[1,2],"b":1})"},
          {"inputDetails", {{"truncated", false}}},
          {"name", "A"}}},
        {"not an object",
         "output",
         nullptr,
         {{"output", "null"}, {"outputDetails", {{"truncated", false}}}}},
        {json::object(),
         "output",
         "text",
         {{"output", R"("text")"}, {"outputDetails", {{"truncated", false}}}}},
        {{{"output", "old"}},
         "output",
         5,
         {{"output", "5"}, {"outputDetails", {{"truncated", false}}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_data(c.details, c.key, c.data), c.expected) << c.data.dump();
    }
}

TEST(StatesHistoryEvent, DetailsKeyFollowsTheEventType) {
    // The entered and exited types lose the state kind before "State", while "MapStateStarted"
    // keeps it; the first letter becomes lower case, and a type already in that form gains only
    // the suffix.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PassStateEntered", "stateEnteredEventDetails"},
        {"MapStateEntered", "stateEnteredEventDetails"},
        {"TaskStateExited", "stateExitedEventDetails"},
        {"MapStateStarted", "mapStateStartedEventDetails"},
        {"ExecutionAborted", "executionAbortedEventDetails"},
        {"lambdaThing", "lambdaThingEventDetails"},
        {"StateEntered", "stateEnteredEventDetails"},
    };
    for (const auto& [type, key] : cases) {
        models::states::HistoryEvent event;
        event.event_type = type;
        EXPECT_EQ(event.details_key(), key) << type;
    }
}

}  // namespace
}  // namespace quoravin::services::states::journal
