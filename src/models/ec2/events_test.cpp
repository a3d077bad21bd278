/*
 * Fills histories to just below or exactly at the bound, adds more events and checks which ones
 * survive and how many were counted as dropped. Events carry their position as detail, so the
 * survivors can be told apart by text.
 */
#include "models/ec2/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace quoravin::models::ec2::events {
namespace {

InstanceEvent event(InstanceEventStep step, std::string detail) {
    return {std::move(detail), {}, InstanceEventStatus::succeeded, step};
}

// `count` events, the first `accepted` of them Accepted, each named by its position.
InstanceHistory history_of(std::size_t count, std::size_t accepted) {
    // Every event passes through add, so a count above 200 would already drop some here; the tests
    // stay at or below it and start with dropped at 0.
    InstanceHistory history;
    for (std::size_t i = 0; i < count; ++i) {
        history.add(event(i < accepted ? InstanceEventStep::accepted : InstanceEventStep::start,
                          std::to_string(i)));
    }
    return history;
}

TEST(InstanceHistory, KeepsTheBoundDroppingTheOldestNonAcceptedFirst) {
    const struct {
        const char* name;
        std::size_t count;
        std::size_t accepted;
        std::uint32_t dropped;
        std::string kept[3];  // details of the three oldest events kept
    } cases[] = {
        {"199 grows to 200", 199, 1, 0, {"0", "1", "2"}},
        {"the 201st drops the oldest non-Accepted", 200, 2, 1, {"0", "1", "3"}},
        {"all Accepted drops the oldest", 200, 200, 1, {"1", "2", "3"}},
        {"no Accepted drops the oldest", 200, 0, 1, {"1", "2", "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Building the same history twice gives equal values, as the events carry a default time;
        // the comparison below relies on that.
        const InstanceHistory before = history_of(c.count, c.accepted);
        const InstanceHistory after =
            InstanceHistory::with(before, event(InstanceEventStep::settled, "new"));
        EXPECT_EQ(before, history_of(c.count, c.accepted));  // the old history is unchanged
        // Stops the test on a wrong size, before the indexing below could run past the end.
        ASSERT_EQ(after.events.size(), std::min<std::size_t>(c.count + 1, history_bound));
        EXPECT_EQ(after.dropped, c.dropped);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after.events[i].detail, c.kept[i]);
        EXPECT_EQ(after.events.back().detail, "new");
    }
}

TEST(InstanceHistory, DroppedCountsEveryRemoval) {
    // None of the 200 events is Accepted, so each of the 50 additions removes the front: "0" to
    // "49" go and "50" becomes the oldest.
    InstanceHistory history = history_of(200, 0);
    for (int i = 0; i < 50; ++i) history.add(event(InstanceEventStep::stop, "more"));
    EXPECT_EQ(history.events.size(), history_bound);
    EXPECT_EQ(history.dropped, 50u);
    EXPECT_EQ(history.events.front().detail, "50");
}

TEST(InstanceEvent, Names) {
    EXPECT_EQ(status_name(InstanceEventStatus::failed), "Failed");
    EXPECT_EQ(step_name(InstanceEventStep::remove), "Delete");
    EXPECT_EQ(step_name(InstanceEventStep::machine_launch), "MachineLaunch");
}

}  // namespace
}  // namespace quoravin::models::ec2::events
