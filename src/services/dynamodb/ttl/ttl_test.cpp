/*
 * Checks the time-to-live rules as pure functions, with a fixed start time and no table or clock
 * object. One test runs a table of requests through the update rule and compares either the
 * refusal text or the complete next record. The other covers settling, including a settle step
 * that arrives after the status has changed, and which statuses leave an attribute watched.
 */
#include "services/dynamodb/ttl/ttl.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::ttl {
namespace {

using namespace std::chrono_literals;

const clock::WallTime start{std::chrono::seconds(1'700'000'000)};

// Without `last` the record has no earlier change, so the interval rule cannot refuse it.
TtlRecord record(std::optional<std::string> name, TimeToLiveStatus status,
                 std::optional<clock::WallTime> last = std::nullopt) {
    return {std::move(name), status, last};
}

TEST(TtlUpdated, StateChecksComeBeforeTheIntervalAndExactlyAnHourIsAllowed) {
    const auto enable = TimeToLiveSetting{true, "expires"};
    const auto disable = TimeToLiveSetting{false, "expires"};
    struct Case {
        const char* name;
        TtlRecord current;
        TimeToLiveSetting asked;
        // Added to `start` to give the time of the request; records stamped with `start` are
        // therefore exactly this old.
        std::chrono::seconds later;
        std::string outcome;  // the refusal, or "" for an accepted change
        // Compared for accepted changes only; refused cases leave it empty.
        TtlRecord next;
    };
    // The row at 10s breaks both the state rule and the interval rule and must report the state,
    // which fixes their order. The rows at 7200s are well past the hour, so the attribute mismatch
    // alone can refuse them. 3599s and 3600s sit on either side of the boundary.
    const Case cases[] = {
        {"first change", record(std::nullopt, TimeToLiveStatus::DISABLED), enable, 0s, "",
         record("expires", TimeToLiveStatus::ENABLING, start)},
        {"enable twice, within the hour",
         record("expires", TimeToLiveStatus::ENABLED, start),
         enable,
         10s,
         "ValidationException: TimeToLive is already enabled",
         {}},
        {"enable another attribute",
         record("expires", TimeToLiveStatus::ENABLING, start),
         {true, "other"},
         7200s,
         "ValidationException: TimeToLive is active on a different AttributeName: current "
         "AttributeName is expires",
         {}},
        {"disable another attribute",
         record("expires", TimeToLiveStatus::ENABLED, start),
         {false, "other"},
         7200s,
         "ValidationException: TimeToLive is active on a different AttributeName: current "
         "AttributeName is expires",
         {}},
        {"disable twice",
         record(std::nullopt, TimeToLiveStatus::DISABLED, start),
         disable,
         0s,
         "ValidationException: TimeToLive is already disabled",
         {}},
        {"disable within the hour",
         record("expires", TimeToLiveStatus::ENABLED, start),
         disable,
         3599s,
         "ValidationException: Time to live has been modified multiple times within a fixed "
         "interval",
         {}},
        {"disable after exactly an hour", record("expires", TimeToLiveStatus::ENABLED, start),
         disable, 3600s, "", record("expires", TimeToLiveStatus::DISABLING, start + 3600s)},
        {"enable while disabling",
         record("expires", TimeToLiveStatus::DISABLING, start),
         {true, "other"},
         3600s,
         "",
         record("other", TimeToLiveStatus::ENABLING, start + 3600s)},
    };
    for (const auto& one : cases) {
        // Stays empty if the update throws, which is how an accepted change is told from a refused
        // one.
        std::optional<TtlRecord> next;
        const auto outcome = test_support::outcome_line(
            [&] { next = updated(one.current, one.asked, start + one.later); });
        if (one.outcome.empty()) {
            // Has to be an ASSERT because the next line dereferences `next`; a failure here ends
            // the test, while a wrong refusal text lets the remaining cases run.
            ASSERT_TRUE(next) << one.name << ": " << outcome;
            EXPECT_EQ(*next, one.next) << one.name;
        } else {
            EXPECT_EQ(outcome, one.outcome) << one.name;
        }
    }
}

TEST(TtlSettled, OnlyTheStatusInstalledSettles) {
    // Settling keeps the time of the change: `start` survives in both results, so the hour counts
    // from the request and not from the settling.
    EXPECT_EQ(settled(record("a", TimeToLiveStatus::ENABLING, start), TimeToLiveStatus::ENABLING),
              record("a", TimeToLiveStatus::ENABLED, start));
    // The finished disabling also drops the attribute name.
    EXPECT_EQ(settled(record("a", TimeToLiveStatus::DISABLING, start), TimeToLiveStatus::DISABLING),
              record(std::nullopt, TimeToLiveStatus::DISABLED, start));
    // Disabled again before the enabling settled: stays as it is.
    EXPECT_EQ(settled(record("a", TimeToLiveStatus::DISABLING, start), TimeToLiveStatus::ENABLING),
              record("a", TimeToLiveStatus::DISABLING, start));
    // Both records name the attribute "a"; the status alone makes the difference.
    EXPECT_EQ(record("a", TimeToLiveStatus::DISABLING).watched(), std::nullopt);
    EXPECT_EQ(record("a", TimeToLiveStatus::ENABLING).watched(), "a");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::ttl
