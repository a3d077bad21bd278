/*
 * Checks that a failure keeps its name and cause, that a halt is either failed or stopped, and how
 * timestamps are read and compared. The timestamp tests are tables run through one loop, so a new
 * case is one more row.
 */
#include "services/states/failure.hpp"

#include <gtest/gtest.h>

#include "services/states/timestamp.hpp"

namespace quoravin::services::states {
namespace {

TEST(StatesFailure, KeepsNameAndCauseAsGiven) {
    const failure::StateError empty("States.Runtime", "");
    EXPECT_EQ(empty.error, "States.Runtime");
    EXPECT_EQ(empty.cause, "");
    const failure::StateError custom("my.Error", "went wrong");
    EXPECT_EQ(custom.error, "my.Error");
    EXPECT_STREQ(custom.what(), "my.Error: went wrong");
    EXPECT_FALSE(empty == custom);

    const auto halt = failure::Halt::failed(custom);
    // ASSERT rather than EXPECT, because the next check dereferences the pointer and must not run
    // on null.
    ASSERT_NE(halt.failure(), nullptr);
    EXPECT_EQ(*halt.failure(), custom);
    EXPECT_FALSE(halt.is_stopped());
    EXPECT_TRUE(failure::Halt::stopped().is_stopped());
    EXPECT_EQ(failure::Halt::stopped().failure(), nullptr);
}

TEST(StatesTimestamp, ComparesAsInstants) {
    const struct {
        std::string_view a, b;
        // Matched with EXPECT_EQ, so compare_instants has to return exactly -1, 0 or 1, not just a
        // value of the right sign. 00:30 at +01:00 is 23:30Z on the day before, hence -1 against
        // midnight although its clock reading is later.
        int order;
    } cases[] = {
        {"2024-03-01T00:00:00Z", "2024-03-01T01:00:00+01:00", 0},
        {"2024-03-01T00:00:00Z", "2024-02-29T19:00:00-05:00", 0},
        {"2024-03-01T00:00:00.5Z", "2024-03-01T00:00:00Z", 1},
        {"2024-03-01T00:00:00.000000001Z", "2024-03-01T00:00:00.000000002Z", -1},
        {"2024-03-01T00:30:00+01:00", "2024-03-01T00:00:00Z", -1},
        {"2024-03-01t00:00:00z", "2024-03-01T00:00:00Z", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            definition::compare_instants(definition::timestamp(c.a), definition::timestamp(c.b)),
            c.order)
            << c.a << " " << c.b;
    }
    // Comparison goes by instant, yet the written offset stays readable after parsing: +01:00 is
    // 60 minutes.
    EXPECT_EQ(definition::timestamp("2024-03-01T01:00:00+01:00").offset_minutes, 60);
}

TEST(StatesTimestamp, RefusesOtherForms) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"2024-03-01", "'2024-03-01' is not a timestamp: it has a date but no time"},
        {"2024-03-01T10:00:00",
         "'2024-03-01T10:00:00' is not a timestamp: it has no zone designator (Z or an offset "
         "such as +01:00)"},
        {"2024-03-01 10:00:00Z",
         "'2024-03-01 10:00:00Z' is not a timestamp: the date and the time must be joined by T"},
        {"yesterday",
         "'yesterday' is not a timestamp: expected an RFC 3339 date-time such as "
         "2024-01-31T12:00:00Z"},
        {"2024-02-30T00:00:00Z",
         "'2024-02-30T00:00:00Z' is not a timestamp: expected an RFC 3339 date-time such as "
         "2024-01-31T12:00:00Z"},
        {"", "'' is not a timestamp: expected an RFC 3339 date-time such as 2024-01-31T12:00:00Z"},
    };
    for (const auto& [text, message] : cases) {
        // Both readers must refuse the same text: read_timestamp with a result that tests false,
        // timestamp by throwing the message.
        EXPECT_FALSE(definition::read_timestamp(text)) << text;
        try {
            (void)definition::timestamp(text);
            ADD_FAILURE() << text << " read";
        } catch (const definition::TimestampError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

}  // namespace
}  // namespace quoravin::services::states
