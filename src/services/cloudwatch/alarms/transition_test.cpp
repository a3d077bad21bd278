/*
 * Drives alarm state changes through a real catalog commit and compares the resulting catalog
 * document with what was there before. The fixture leaves an alarm in OK with a minute on the
 * clock, so one more call to `to` is a complete transition whose outbox records, history item and
 * alarm record can be read back. Refusals are checked the same way: the call must throw and the
 * document must stay equal. The last test needs no alarm and feeds the history directly to see
 * what it keeps.
 */
#include "services/cloudwatch/alarms/transition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/cloudwatch/alarms/history.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "test_support/monitoring_bench.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch::alarms {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;
using ::testing::ElementsAre;

// Each test gets its own bench and id sequence, so ids and timestamps are predictable and can be
// written out in the expected JSON.
class AlarmTransition : public ::testing::Test {
  protected:
    // The alarm "hi" with two ALARM actions on Latency{Host=a}, described, in state OK since 60 s.
    AlarmTransition() {
        bench_.put_alarm("hi", {{"AlarmActions", {bench_.topic("one"), bench_.topic("two")}},
                                {"AlarmDescription", "too slow"},
                                {"Dimensions", {{{"Name", "Host"}, {"Value", "a"}}}}});
        // Goes through the same path as the transitions under test, so it draws on `ids_` too and
        // may leave records of its own behind. The tests therefore compare against a snapshot
        // rather than against an empty outbox.
        to("OK", "calm");
        // Separates the two state changes in time: the earlier one is stamped 10:00:00 and the one
        // under test 10:01:00, so a mix-up of old and new timestamps shows.
        bench_.advance(std::chrono::seconds(60));
    }
    // Runs one transition as a commit of its own, stamped with the commit's time. A refusal thrown
    // inside passes out of `commit`, which is what lets the outbox test catch it here.
    void to(std::string_view state, std::string_view reason) {
        bench_.service.catalog().commit([&](CatalogBook::Change& change, CommitTime now) {
            transition(change, ids_,
                       {MonitoringBench::kAccount, MonitoringBench::kRegion,
                        key(MonitoringBench::kRegion, "hi"), state, reason, now});
        });
    }
    // Returns a copy, so a value taken before a transition does not follow later changes.
    json pending() { return bench_.document()["pending"]; }

    MonitoringBench bench_;
    ids::SequentialIds ids_;
};

// Compares the outbox before and after one OK to ALARM change, then checks each new record, the
// history item and the stored alarm in turn.
TEST_F(AlarmTransition, QueuesTheEventAndOneRecordPerActionAndWritesTheHistory) {
    const json before = pending();
    const auto history_size = bench_.document()["history"].size();
    to("ALARM", "1 breaching");
    const std::int64_t now = bench_.now();
    json added = pending();
    // What remains after removing the earlier keys is exactly what this transition queued.
    for (const auto& [key, _] : before.items()) added.erase(key);
    // The fixture's change to OK used the same sequence, so this transition is expected to carry
    // the second id.
    const std::string id = "00000000-0000-4000-8000-000000000002";
    std::vector<std::string> keys;
    for (const auto& [key, _] : added.items()) keys.push_back(key);
    // JSON objects iterate in key order, so ":event" comes before ":sns:0" and ":sns:1". The
    // number at the end is the position of the action in AlarmActions.
    EXPECT_THAT(keys, ElementsAre(id + ":event", id + ":sns:0", id + ":sns:1"));
    const json message = json::parse(added[id + ":sns:0"]["message"].get<std::string>());
    // Both actions carry one identical text; only the topic tells the records apart.
    EXPECT_EQ(added[id + ":sns:1"]["message"], added[id + ":sns:0"]["message"]);
    EXPECT_EQ(added[id + ":sns:1"]["topic"], bench_.topic("two"));
    // A fresh record is due at once and has no attempts behind it, so the next delivery pass can
    // take it.
    EXPECT_EQ(added[id + ":sns:0"]["next"], now);
    EXPECT_EQ(added[id + ":sns:0"]["attempts"], 0);
    const std::string arn = "arn:aws:cloudwatch:us-east-1:123456789012:alarm:hi";
    // Compared as parsed JSON, so this checks content only; the exact text is checked separately
    // below. Fields the alarm does not set, such as Unit, must appear as null rather than be left
    // out.
    EXPECT_EQ(message, json::parse(R"({"AWSAccountId":"123456789012","AlarmArn":")" + arn +
                                   R"(","AlarmDescription":"too slow","AlarmName":"hi",
        "NewStateReason":"1 breaching","NewStateValue":"ALARM","OldStateValue":"OK",
        "Region":"us-east-1","StateChangeTime":"2024-05-01T10:01:00Z",
        "Trigger":{"ComparisonOperator":"GreaterThanThreshold","DatapointsToAlarm":null,
        "Dimensions":[{"name":"Host","value":"a"}],"EvaluationPeriods":1,"MetricName":"Latency",
        "Namespace":"App","Period":60,"Statistic":"MAXIMUM","StatisticType":"Statistic",
        "Threshold":10,"TreatMissingData":"missing","Unit":null}})"));
    // The text is compact, its keys in byte order.
    EXPECT_EQ(added[id + ":sns:0"]["message"], message.dump());
    // The event describes the same change in another shape than the message: dimensions are an
    // object instead of a name/value list, the statistic is "Maximum" instead of "MAXIMUM", and
    // the previous state comes with its reason and time.
    EXPECT_EQ(added[id + ":event"]["event"], json::parse(R"({"account":"123456789012",
        "detail":{"alarmName":"hi","configuration":{"description":"too slow","metrics":[{"id":"m1",
        "metricStat":{"metric":{"dimensions":{"Host":"a"},"name":"Latency","namespace":"App"},
        "period":60,"stat":"Maximum"}}]},"previousState":{"reason":"calm",
        "timestamp":"2024-05-01T10:00:00Z","value":"OK"},"state":{"reason":"1 breaching",
        "timestamp":"2024-05-01T10:01:00Z","value":"ALARM"}},
        "detail-type":"CloudWatch Alarm State Change","id":")" +
                                                         id + R"(","region":"us-east-1",
        "resources":[")" + arn + R"("],"source":"aws.cloudwatch","time":"2024-05-01T10:01:00Z",
        "version":"0"})"));
    const json history = bench_.document()["history"];
    // Must be an ASSERT: `back()` on an empty array is undefined, so the test has to stop here if
    // the item is missing.
    ASSERT_EQ(history.size(), history_size + 1);
    EXPECT_EQ(history.back(), json::parse(R"({"AlarmName":"hi","AlarmType":"MetricAlarm",
        "HistoryData":"{\"newState\":{\"stateReason\":\"1 breaching\",\"stateValue\":\"ALARM\"},\"oldState\":{\"stateReason\":\"calm\",\"stateValue\":\"OK\"},\"version\":\"1.0\"}",
        "HistoryItemType":"StateUpdate","HistorySummary":"Alarm updated from OK to ALARM",
        "Timestamp":)" + std::to_string(now) +
                                          R"(,"_region":"us-east-1"})"));
    const json alarm = bench_.stored_alarm("hi");
    EXPECT_EQ(alarm["StateValue"], "ALARM");
    EXPECT_EQ(alarm["StateTransitionedTimestamp"], now);
}

// A repeated state changes nothing even when the reason differs: "still calm" is not stored. With
// actions disabled the change still happens, but only its event is queued.
TEST_F(AlarmTransition, TheSameStateAddsNothingAndDisabledActionsQueueOnlyTheEvent) {
    const json before = bench_.document();
    to("OK", "still calm");
    EXPECT_EQ(bench_.document(), before);
    bench_.call("DisableAlarmActions", {{"AlarmNames", {"hi"}}});
    // Counted after the disabling call, so that only the transition accounts for the difference.
    const auto queued = pending().size();
    to("ALARM", "now");
    EXPECT_EQ(pending().size(), queued + 1);
}

// The limit looks at what is already queued, not at what the transition would add: with exactly
// kMaxOutbox records it is accepted, with more it is refused.
TEST_F(AlarmTransition, IsRefusedOnlyPastTenThousandOutboxRecords) {
    const auto fill = [&](std::size_t count) {
        bench_.service.catalog().commit([&](CatalogBook::Change& change, CommitTime) {
            // Starts from the current size, so records already queued count towards `count` and a
            // fuller outbox is left as it is. The offset gives the filler keys equal length.
            for (std::size_t i = change.state().pending.size(); i < count; ++i) {
                change.put(Shelf::pending, "filler-" + std::to_string(100000 + i),
                           std::make_shared<const json>(json{{"alarmKey", "x"}}));
            }
        });
    };
    fill(kMaxOutbox);
    to("ALARM", "accepted at the bound");
    EXPECT_EQ(bench_.stored_alarm("hi")["StateValue"], "ALARM");
    // The accepted transition queued an event and two action records, so the outbox already stands
    // at kMaxOutbox + 3 and nothing is added. The call states the precondition of the refusal
    // without relying on that number.
    fill(kMaxOutbox + 1);
    const json before = bench_.document();
    EXPECT_EQ(test_support::refusal_of([&] { to("OK", "refused"); }),
              (test_support::Refusal{"InternalFailure", "Alarm delivery outbox is full", 500}));
    // The refusal is thrown inside the commit, so whatever the change had written must have been
    // taken back.
    EXPECT_EQ(bench_.document(), before);
}

// Fills the history to its limit behind two items that must not survive, then adds one more to see
// the oldest make room.
TEST(AlarmHistory, KeepsTheNewestTenThousandItemsOfThirtyDays) {
    MonitoringBench bench;
    const std::int64_t now = bench.now();
    bench.service.catalog().commit([&](CatalogBook::Change& change, CommitTime) {
        append_history(change, {{"Timestamp", "text"}}, now);
        // One unit older than the allowed age. The item before it has a Timestamp that is not a
        // number.
        append_history(change, {{"Timestamp", now - kHistoryAge - 1}}, now);
        for (std::size_t i = 0; i < kHistoryItems; ++i)
            append_history(change, {{"Timestamp", now}, {"n", i}}, now);
    });
    json history = bench.document()["history"];
    ASSERT_EQ(history.size(), kHistoryItems);
    // The front being n = 0 shows that neither of the two leading items is left and that no item
    // of the full set was lost.
    EXPECT_EQ(history.front()["n"], 0);
    bench.service.catalog().commit([&](CatalogBook::Change& change, CommitTime) {
        append_history(change, {{"Timestamp", now}, {"n", "last"}}, now);
    });
    history = bench.document()["history"];
    ASSERT_EQ(history.size(), kHistoryItems);
    // The item added last pushed out n = 0, so the size stays at kHistoryItems.
    EXPECT_EQ(history.front()["n"], 1);
    EXPECT_EQ(history.back()["n"], "last");
}

}  // namespace
}  // namespace quoravin::services::cloudwatch::alarms
