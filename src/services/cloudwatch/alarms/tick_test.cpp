/*
 * Drives the evaluation pass through a bench with a movable clock and checks its return value, the
 * stored records and the log. The cases cover the once-a-minute mark, a pass that refreshes an
 * alarm without changing its state, and one unreadable record among good ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/cloudwatch/alarms/records.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/monitoring_bench.hpp"

namespace quoravin::services::cloudwatch::alarms {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;
using ::testing::ElementsAre;

TEST(AlarmTick, EvaluatesEachAlarmOnceAMinute) {
    MonitoringBench bench;
    bench.put_alarm("hi", {{"AlarmActions", {bench.topic("t")}}});
    bench.put_metric(42, MonitoringBench::kStart - 120);
    EXPECT_EQ(bench.service.tick(), 1u);
    EXPECT_EQ(bench.stored_alarm("hi")["_lastEvaluatedMinute"], MonitoringBench::kStart / 60);
    const json after = bench.document();
    bench.advance(std::chrono::seconds(55));
    // The time since the first pass is 55 seconds, so the mark still equals the current minute and
    // the alarm is not taken.
    bench.put_metric(1, MonitoringBench::kStart - 60);  // would calm it, but this minute is done
    EXPECT_EQ(bench.service.tick(), 0u);
    // Comparing the whole document shows that the skipped pass left even the reason and the mark
    // alone.
    EXPECT_EQ(bench.document(), after);
    // 55 + 5 = 60 seconds after the start the minute number has moved on by one, so the mark no
    // longer matches and the datapoint of 1 counts.
    bench.advance(std::chrono::seconds(5));
    EXPECT_EQ(bench.service.tick(), 1u);
    EXPECT_EQ(bench.stored_alarm("hi")["StateValue"], "OK");
}

TEST(AlarmTick, AnUnchangedAlarmTakesTheNewReasonAndLosesItsReasonData) {
    MonitoringBench bench;
    bench.put_alarm("hi");
    bench.put_metric(42, MonitoringBench::kStart - 60);
    bench.call("SetAlarmState", {{"AlarmName", "hi"},
                                 {"StateValue", "ALARM"},
                                 {"StateReason", "by hand"},
                                 {"StateReasonData", "{\"a\":1}"}});
    // Taken after the manual change, so the comparison below sees only what the pass itself adds.
    const auto history = bench.document()["history"].size();
    // The result counts state changes, not written records: ALARM stays ALARM and gives 0,
    // although the record is rewritten.
    EXPECT_EQ(bench.service.tick(), 0u);
    const json alarm = bench.stored_alarm("hi");
    EXPECT_EQ(alarm["StateReason"],
              "1 breaching datapoints of 1 real datapoints; 0 missing, 1 of 1 required");
    EXPECT_FALSE(alarm.contains("StateReasonData"));
    EXPECT_EQ(bench.document()["history"].size(), history);
}

TEST(AlarmTick, AnAlarmThatCannotBeEvaluatedIsLoggedAndTheOthersGoOn) {
    test_support::CapturedLog log;
    MonitoringBench bench;
    bench.put_alarm("good");
    bench.put_metric(1, MonitoringBench::kStart - 60);
    // A record the API could not store: the pass meets it anyway.
    bench.service.catalog().commit([&](CatalogBook::Change& change, CommitTime) {
        json broken = MonitoringBench::alarm_input("broken", {{"Period", "x"}});
        broken["StateValue"] = "OK";
        // Written straight to the catalog, since the text "x" as Period has to reach the
        // evaluation.
        change.put(Shelf::alarms, key("us-east-1", "broken"), std::make_shared<const json>(broken));
    });
    EXPECT_EQ(bench.service.tick(), 1u);
    EXPECT_EQ(bench.stored_alarm("good")["StateValue"], "OK");
    // Without a mark the record stays due, which is what brings the retry further down.
    EXPECT_FALSE(bench.stored_alarm("broken").contains("_lastEvaluatedMinute"));
    EXPECT_THAT(log.lines(),
                ElementsAre("warning Alarm us-east-1|broken not evaluated, tried again "
                            "at the next step: InvalidParameterValue: Period"));
    // Tried again at the next step, within the same minute.
    bench.advance(std::chrono::seconds(5));
    // "good" already carries this minute's mark; only "broken" is taken again, and its failure
    // adds the second log line.
    EXPECT_EQ(bench.service.tick(), 0u);
    EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch::alarms
