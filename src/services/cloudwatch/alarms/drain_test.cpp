/*
 * Drives the alarm drain on a bench whose clock the tests advance and whose SNS and event bus can
 * be told to refuse. Records reach the outbox straight from the fixture, or through SetAlarmState
 * or a tick; the tests then compare the drain's count with what was published, what is still
 * pending and what the history gained. A failed record is taken again only once the clock has
 * reached its next time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/cloudwatch/alarms/transition.hpp"
#include "test_support/monitoring_bench.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch::alarms {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;
using ::testing::ElementsAre;

class AlarmDrain : public ::testing::Test {
  protected:
    // Queues `count` action records of the alarm "hi" on `topic`, due now.
    void queue(std::size_t count, const std::string& topic) {
        // Written straight to the outbox, so no state change is needed. The records name no maker,
        // so the drain takes no authorization decision on them and hands each one to the
        // publisher.
        bench_.service.catalog().commit([&](CatalogBook::Change& change, CommitTime now) {
            for (std::size_t i = 0; i < count; ++i) {
                // Starting at 1000 keeps the keys four digits long for i below 9000, so their text
                // order is also the order of queueing.
                change.put(Shelf::pending, "r" + std::to_string(1000 + i),
                           std::make_shared<const json>(json{{"alarmKey", "us-east-1|hi"},
                                                             {"region", "us-east-1"},
                                                             {"topic", topic},
                                                             {"message", "m" + std::to_string(i)},
                                                             {"attempts", 0},
                                                             {"next", now.seconds}}));
            }
        });
    }
    // Returned by value: a test can keep the result and compare it with the outbox after a later
    // drain.
    json pending() { return bench_.document()["pending"]; }
    json last_history() { return bench_.document()["history"].back(); }

    // Made anew for each test, as GoogleTest builds a fixture per test, so no records or clock
    // changes carry over.
    MonitoringBench bench_;
};

TEST_F(AlarmDrain, DeliversAHundredDueRecordsACallInKeyOrder) {
    bench_.put_alarm("hi");
    queue(150, bench_.topic("t"));
    EXPECT_EQ(bench_.service.drain(), 100u);
    ASSERT_EQ(bench_.topics->published.size(), 100u);
    EXPECT_EQ(bench_.topics->published.front().message, "m0");
    EXPECT_EQ(bench_.topics->published.back().message, "m99");
    EXPECT_EQ(pending().size(), 50u);
    EXPECT_EQ(bench_.service.drain(), 50u);
    EXPECT_TRUE(pending().empty());
    // The last record has i = 149, hence the key r1149, and its stored 0 attempts are recorded as
    // attempt 1.
    EXPECT_EQ(last_history(), json::parse(R"({"AlarmName":"hi","AlarmType":"MetricAlarm",
        "HistoryData":"{\"attempts\":1,\"success\":true,\"transitionDeliveryId\":\"r1149\"}",
        "HistoryItemType":"Action","HistorySummary":"Delivery accepted",
        "Timestamp":)" + std::to_string(bench_.now()) +
                                          R"(,"_region":"us-east-1"})"));
}

TEST_F(AlarmDrain, ARefusingTopicIsRetriedAfterTwoFourAndUpTo256Seconds) {
    bench_.put_alarm("hi");
    // The publication itself fails here, which leaves the record queued with a later time; a
    // refusal for lack of permission would remove it.
    bench_.topics->refused.insert(bench_.topic("gone"));
    queue(1, bench_.topic("gone"));
    std::vector<std::int64_t> waits;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        EXPECT_EQ(bench_.service.drain(), 0u);
        const json record = pending()["r1000"];
        EXPECT_EQ(record["attempts"], attempt);
        waits.push_back(record["next"].get<std::int64_t>() - bench_.now());
        // Not due a second early.
        bench_.advance(std::chrono::seconds(waits.back() - 1));
        // One second before the record's next time it is not collected, so its attempts stay as
        // they were.
        bench_.service.drain();
        EXPECT_EQ(pending()["r1000"]["attempts"], attempt);
        bench_.advance(std::chrono::seconds(1));
    }
    // The wait is 2 to the power of the attempt, with the exponent capped at 8: attempt 3 waits 8
    // seconds, attempts 8, 9 and 10 each 256.
    EXPECT_THAT(waits, ElementsAre(2, 4, 8, 16, 32, 64, 128, 256, 256, 256));
    EXPECT_EQ(last_history()["HistorySummary"], "Delivery failed; retry scheduled");
    EXPECT_EQ(last_history()["HistoryData"],
              R"({"attempts":10,"success":false,"transitionDeliveryId":"r1000"})");
    // Deleting the alarm takes its undelivered records with it, without a history item.
    const auto items = bench_.document()["history"].size();
    bench_.call("DeleteAlarms", {{"AlarmNames", {"hi"}}});
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(bench_.service.drain(), 0u);
    EXPECT_EQ(bench_.document()["history"].size(), items);
}

TEST_F(AlarmDrain, PutsStateChangeEventsOnTheBusAndRetriesWhatItRefuses) {
    bench_.put_alarm("hi", {{"AlarmActions", {bench_.topic("t")}}});
    bench_.call("SetAlarmState",
                {{"AlarmName", "hi"}, {"StateValue", "ALARM"}, {"StateReason", "x"}});
    bench_.events->refusing = true;
    // The state change queued two records, an action and an event. Only accepted deliveries are
    // counted, and the failure of one does not stop the other.
    EXPECT_EQ(bench_.service.drain(), 1u);  // the SNS action
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending().begin().value()["attempts"], 1);
    bench_.events->refusing = false;
    // The first failed attempt put the event off by 2 seconds, so it is due again exactly now.
    bench_.advance(std::chrono::seconds(2));
    EXPECT_EQ(bench_.service.drain(), 1u);
    ASSERT_EQ(bench_.events->events.size(), 1u);
    const auto& [region, event] = bench_.events->events.front();
    EXPECT_EQ(region, "us-east-1");
    EXPECT_EQ(event["detail-type"], "CloudWatch Alarm State Change");
    EXPECT_EQ(event["detail"]["state"]["value"], "ALARM");
    EXPECT_TRUE(pending().empty());
}

TEST_F(AlarmDrain, WithoutABusEventsWaitUnrecordedWhileActionsGoOut) {
    bench_.put_alarm("hi", {{"AlarmActions", {bench_.topic("t")}}});
    bench_.service.with_events(nullptr);
    bench_.call("SetAlarmState",
                {{"AlarmName", "hi"}, {"StateValue", "ALARM"}, {"StateReason", "x"}});
    const json queued = pending();
    ASSERT_EQ(queued.size(), 2u);
    const auto items = bench_.document()["history"].size();
    EXPECT_EQ(bench_.service.drain(), 1u);  // the SNS action
    ASSERT_EQ(pending().size(), 1u);
    // The event comes first in key order and is unchanged: waiting for a bus is no attempt, so
    // neither its attempts nor its next time moves.
    EXPECT_EQ(pending().begin().value(), queued.begin().value());
    // The one new item is the action's.
    EXPECT_EQ(bench_.document()["history"].size(), items + 1);
    EXPECT_EQ(bench_.service.drain(), 0u);
    EXPECT_EQ(bench_.document()["history"].size(), items + 1);
    // Once the bus is there, the event that waited goes out.
    bench_.service.with_events(bench_.events);
    EXPECT_EQ(bench_.service.drain(), 1u);
    ASSERT_EQ(bench_.events->events.size(), 1u);
    EXPECT_TRUE(pending().empty());
}

TEST_F(AlarmDrain, AFullOutboxIsEmptiedByTheDrainWhileTheTickIsRefused) {
    bench_.put_alarm("hi", {{"AlarmActions", {bench_.topic("t")}}});
    queue(kMaxOutbox + 1, bench_.topic("t"));
    bench_.put_metric(42, MonitoringBench::kStart - 60);
    EXPECT_EQ(test_support::refusal_of([&] { bench_.service.tick(); }).message,
              "Alarm delivery outbox is full");
    // The refused tick left the alarm's state as it was, so the later tick can still make the same
    // transition.
    EXPECT_EQ(bench_.stored_alarm("hi")["StateValue"], "INSUFFICIENT_DATA");
    // The drain of the same step makes room; the next step's tick is taken again.
    EXPECT_EQ(bench_.service.drain(), 100u);
    EXPECT_EQ(bench_.service.tick(), 1u);
    EXPECT_EQ(bench_.stored_alarm("hi")["StateValue"], "ALARM");
    // The drain removed 100 records, and the transition to ALARM then added two, one for the topic
    // and one for the bus.
    EXPECT_EQ(pending().size(), kMaxOutbox + 1 - 100 + 2);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch::alarms
