/*
 * Runs the real scheduler loop on its own thread against manual time and checks which events reach
 * a recording function. The fixture starts the loop before each test body; the tests store a rule
 * with put, hand its generation to start, and move time with advance, which waits until the loop
 * sleeps again. There is no background runner, so firings run on the scheduler's thread, and a
 * loop that is waiting has finished the firings that were due.
 */
#include "services/events/recurrence.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/events/book.hpp"
#include "services/events/delivery.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/function_invocation.hpp"
#include "test_support/captured_log.hpp"

namespace quoravin::services::events::recurrence {
namespace {

using models::events::RuleState;
using nlohmann::json;
using std::chrono::minutes;

const std::string function = "arn:aws:lambda:us-east-1:000000000000:function:f";

// Records the events invoked asynchronously. The interface's methods are const, hence the mutable
// members, and the mutex lets the test thread read while another thread appends.
class Events final : public invocation::FunctionInvocation {
  public:
    // Not recorded, so a synchronous call would leave the counts in the tests unchanged.
    invocation::FunctionOutcome invoke(std::string_view, std::string_view,
                                       const json&) const override {
        return invocation::Returned{json::object()};
    }
    void invoke_async(std::string_view, std::string_view, const json& event) const override {
        std::lock_guard lock(mutex);
        seen.push_back(event);
    }
    std::vector<json> all() const {
        std::lock_guard lock(mutex);
        return seen;
    }
    mutable std::mutex mutex;
    mutable std::vector<json> seen;
};

class Timers : public ::testing::Test {
  protected:
    // The thread starts last, once the rule is filled in, and gets only a weak pointer, so the
    // fixture stays the owner of the recurrence.
    Timers() {
        rule.name = "tick";
        rule.arn = "arn:aws:events:us-east-1:000000000000:rule/tick";
        rule.bus = "default";
        rule.region = Region("us-east-1");
        rule.schedule_expression = "rate(5 minutes)";
        rule.targets = {{"t", function, std::nullopt, std::nullopt, std::nullopt}};
        scheduler = std::thread([weak = std::weak_ptr(recurrence)] { Recurrence::run(weak); });
        // Past the restart of the (empty) book's timers.
        pace->await_waiting();
    }
    ~Timers() override {
        // stop must come before join: it makes the loop's wait return false, and without it run
        // would not end and join would block.
        pace->stop();
        scheduler.join();
    }

    // Moves time on and returns once the scheduler is back waiting.
    void advance(std::chrono::nanoseconds step) {
        pace->advance(step);
        pace->await_waiting();
    }
    // Stores the rule anew and returns the generation that start needs; a timer started with an
    // older one is dropped when it comes due.
    std::uint64_t put(RuleState state = RuleState::Enabled) {
        rule.state = state;
        return book->upsert_rule(rule).generation;
    }

    // 1'700'000'040 is 22:14:00 UTC on 14 November 2023, a full minute, so a five-minute timer
    // started at once fires at 22:19:00.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'040)});
    // Built on the clock, so advancing the pace moves the wall time as well.
    std::shared_ptr<loops::ManualPace> pace = std::make_shared<loops::ManualPace>(clock);
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<book::RuleBook> book =
        std::make_shared<book::RuleBook>(clock, "000000000000/events");
    std::shared_ptr<delivery::Delivery> queue = std::make_shared<delivery::Delivery>(
        events, nullptr, clock, "000000000000/event-deliveries");
    // Sequential ids make the id in the expected event predictable.
    std::shared_ptr<Recurrence> recurrence = std::make_shared<Recurrence>(Recurrence::Parts{
        "000000000000", book, queue, clock, std::make_shared<ids::SequentialIds>(), nullptr, pace});
    const schedule::Schedule every_five = schedule::Schedule::parse("rate(5 minutes)");
    models::events::Rule rule;
    std::thread scheduler;
};

TEST_F(Timers, AScheduledRuleSendsItsEventEverySpanToItsPresentTargets) {
    recurrence->start(rule, every_five, put());
    pace->await_waiting();
    // Stopping one millisecond short of the span shows that nothing fires early; the next
    // millisecond makes the timer due.
    advance(minutes(5) - std::chrono::milliseconds(1));
    EXPECT_EQ(events->all().size(), 0u);
    advance(std::chrono::milliseconds(1));
    ASSERT_EQ(events->all().size(), 1u);
    EXPECT_EQ(events->all()[0], (json{{"account", "000000000000"},
                                      {"detail", json::object()},
                                      {"detail-type", "Scheduled Event"},
                                      {"id", "00000000-0000-4000-8000-000000000001"},
                                      {"region", "us-east-1"},
                                      {"resources", {rule.arn}},
                                      {"source", "aws.events"},
                                      {"time", "2023-11-14T22:19:00Z"},
                                      {"version", "0"}}));
    // New targets leave the generation, and the timer, as they were.
    const std::string second = "arn:aws:lambda:us-east-1:000000000000:function:g";
    book->set_targets(rule.region, "default", "tick",
                      {{"g", second, std::string(R"({"fixed":1})"), std::nullopt, std::nullopt}});
    advance(minutes(5));
    ASSERT_EQ(events->all().size(), 2u);
    // The fixed input arrives in place of the scheduled event, and a count of two shows that the
    // first target was replaced, not joined.
    EXPECT_EQ(events->all()[1], (json{{"fixed", 1}}));
}

// Timeline in minutes: the first timer starts at 0 and is due at 5; enabling at 2 starts another,
// due at 7. The stale one is dropped at 5, the new one fires at 7 and 12, and after the disabling
// at 12 its turn at 17 removes it.
TEST_F(Timers, EnablingRestartsTheTimerAndTheStaleOneNeverFires) {
    recurrence->start(rule, every_five, put());
    pace->await_waiting();
    advance(minutes(2));
    // The rule was enabled already, yet set_state still gives a new generation, which is what
    // makes the first timer stale.
    const auto enabled = book->set_state(rule.region, "default", "tick", RuleState::Enabled);
    recurrence->start(enabled.rule, every_five, enabled.generation);
    EXPECT_EQ(recurrence->timers(), 2u);
    // The first timer comes due, finds another generation and goes without firing.
    advance(minutes(3));
    EXPECT_EQ(events->all().size(), 0u);
    EXPECT_EQ(recurrence->timers(), 1u);
    // The new one fires five minutes after the enabling, then every five.
    advance(minutes(2));
    EXPECT_EQ(events->all().size(), 1u);
    advance(minutes(5));
    EXPECT_EQ(events->all().size(), 2u);

    // Disabled: the timer goes at its next firing, and nothing starts one.
    const auto disabled = book->set_state(rule.region, "default", "tick", RuleState::Disabled);
    // start returns at once for a disabled rule, so the one timer left is the one queued at minute
    // 12.
    recurrence->start(disabled.rule, every_five, disabled.generation);
    advance(minutes(5));
    EXPECT_EQ(events->all().size(), 2u);
    EXPECT_EQ(recurrence->timers(), 0u);
}

TEST_F(Timers, AScheduleThatNeverFiresAgainIsLoggedAndStartsNothing) {
    test_support::CapturedLog log;
    // A year the cron parser accepts, but from 2023 the search looks only 1830 days ahead, to late
    // 2028, and so finds no instant.
    rule.schedule_expression = "cron(0 0 1 1 ? 2199)";
    recurrence->start(rule, schedule::Schedule::parse(*rule.schedule_expression), put());
    EXPECT_EQ(recurrence->timers(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning schedule of rule " + rule.arn +
                                                    " never fires again"});
    // Neither call gets as far as computing a due time: the first has no schedule, the second a
    // disabled rule.
    recurrence->start(rule, std::nullopt, put());
    recurrence->start(rule, every_five, put(RuleState::Disabled));
    EXPECT_EQ(recurrence->timers(), 0u);
}

}  // namespace
}  // namespace quoravin::services::events::recurrence
