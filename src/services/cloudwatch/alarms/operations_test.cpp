/*
 * Drives the alarm operations through a test bench as API calls and checks the replies, the
 * refusals and the stored document behind them. Each test gets a new fixture and so a bench of its
 * own, with no alarms left from another test. Time moves on the bench's clock, which lets the
 * tests compare timestamps exactly. The refusal cases also look at the document afterwards,
 * because an operation must leave no trace when it fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/cloudwatch/alarms/history.hpp"
#include "test_support/monitoring_bench.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;
using test_support::Refusal;
using test_support::refusal_of;
using test_support::refused_value;
using ::testing::ElementsAre;

// One message answers faults of Period, EvaluationPeriods and DatapointsToAlarm alike, so several
// cases share it.
const std::string kWindow =
    "Standard alarms require periods in whole minutes and a window <= 1 day";

class AlarmApi : public ::testing::Test {
  protected:
    // Keeps the order of the reply, so ElementsAre on the result checks the sorting as well as the
    // selection.
    std::vector<std::string> names(const json& reply) {
        std::vector<std::string> out;
        for (const auto& alarm : reply["MetricAlarms"]) out.push_back(alarm["AlarmName"]);
        return out;
    }
    MonitoringBench bench_;
};

// Each case lays one fault over an otherwise valid alarm, so the refusal can come only from that
// member.
TEST_F(AlarmApi, RefusesEachFaultOfAnAlarmExactlyAndStoresNothing) {
    const auto actions = [&](std::vector<std::string> arns) {
        return json{{"AlarmActions", arns}};
    };
    const std::string topic = bench_.topic("t");
    // One more than a list may hold. The same topic is repeated, as only the count matters here.
    const std::vector<std::string> six(6, topic);
    // In the case with two shifted values the product is 60 * 2^80, which wraps to 0 in 64 bits: a
    // plain multiplication would take it for a window within one day. Period 60.0 is refused under
    // its own name because it is not an integer, while 90 is an integer but not a whole minute and
    // gets the window message.
    const struct {
        json extra;
        Refusal refusal;
    } cases[] = {
        {{{"ExtendedStatistic", "p99"}},
         refused_value("Unsupported options: Metrics, ExtendedStatistic, ThresholdMetricId, "
                       "EvaluateLowSampleCountPercentile, EvaluationState, AlarmRule")},
        {{{"AlarmName", ""}}, refused_value("Invalid AlarmName")},
        {{{"AlarmName", std::string(256, 'a')}}, refused_value("Invalid AlarmName")},
        {{{"Namespace", nullptr}},
         {"MissingParameter", "The request must contain the parameter Namespace", 400}},
        {{{"Statistic", "p99"}}, refused_value("Only basic alarm statistics are supported")},
        {{{"Period", 90}}, refused_value(kWindow)},
        {{{"EvaluationPeriods", 1441}}, refused_value(kWindow)},
        {{{"EvaluationPeriods", 2}, {"DatapointsToAlarm", 3}}, refused_value(kWindow)},
        {{{"Period", 60.0}}, refused_value("Period")},
        {{{"Period", std::int64_t{60} << 40}, {"EvaluationPeriods", std::int64_t{1} << 40}},
         refused_value(kWindow)},
        {{{"Threshold", "5"}}, refused_value("Invalid comparison or threshold")},
        {{{"Threshold", 1e109}}, refused_value("Invalid comparison or threshold")},
        {{{"ComparisonOperator", "Above"}}, refused_value("Invalid comparison or threshold")},
        {{{"TreatMissingData", "Missing"}}, refused_value("TreatMissingData")},
        {{{"ActionsEnabled", "true"}}, refused_value("ActionsEnabled must be boolean")},
        {actions(six), refused_value("At most five alarm actions")},
        {{{"OKActions", topic}}, refused_value("OKActions")},
        {{{"AlarmActions", {1}}}, refused_value("Invalid action ARN")},
        {actions({"arn:aws:sns:us-west-2:123456789012:t"}),
         refused_value("Only same-account, same-region SNS alarm actions are supported")},
        {actions({"arn:aws:sns:us-east-1:210987654321:t"}),
         refused_value("Only same-account, same-region SNS alarm actions are supported")},
        {actions({"arn:aws:sqs:us-east-1:123456789012:t"}),
         refused_value("Only same-account, same-region SNS alarm actions are supported")},
        {actions({topic + ":sub"}),
         refused_value("Only same-account, same-region SNS alarm actions are supported")},
        {actions({"arn:aws:sns:us-east-1:123456789012:"}),
         refused_value("Only same-account, same-region SNS alarm actions are supported")},
        {{{"Tags", {{{"Key", "Env"}, {"Value", "a"}}, {{"Key", "Env"}, {"Value", "b"}}}}},
         refused_value("Invalid/duplicate tag")},
        {{{"Tags", {{{"Key", "aws:x"}, {"Value", "a"}}}}}, refused_value("Invalid/duplicate tag")},
        {{{"Tags", json(std::vector<json>(51, json::object()))}}, refused_value("At most 50 tags")},
    };
    // The whole refusal is compared, code and status included, not just its message.
    for (const auto& [extra, refusal] : cases) {
        EXPECT_EQ(refusal_of([&] { bench_.put_alarm("a", extra); }), refusal) << extra.dump();
    }
    // Checked once after all cases, so a single refused put that stored something would show here.
    // History is looked at too, since a successful put appends an item in the same commit.
    EXPECT_TRUE(bench_.document()["alarms"].empty());
    EXPECT_TRUE(bench_.document()["history"].empty());
    // The bounds themselves pass.
    bench_.put_alarm("a", {{"EvaluationPeriods", 1440}, {"Threshold", 5.5}});
    // Five in each of the three lists, fifteen in total: the limit holds per list, and repeated
    // topics are accepted.
    bench_.put_alarm("b", {{"AlarmActions", std::vector<std::string>(5, topic)},
                           {"OKActions", std::vector<std::string>(5, topic)},
                           {"InsufficientDataActions", std::vector<std::string>(5, topic)}});
    // Shows that both puts at the bounds were stored. 1440 periods of 60 seconds are exactly 86400
    // seconds, the full day, where 1441 was refused above.
    EXPECT_EQ(bench_.document()["alarms"].size(), 2u);
}

TEST_F(AlarmApi, APutReplacesTheDefinitionAndKeepsStateAndTags) {
    // The forged "_tags" must lose to the tags that the service derives from "Tags".
    bench_.put_alarm("hi", {{"Tags", {{{"Key", "team"}, {"Value", "a"}}}}, {"_tags", "forged"}});
    const json first = bench_.stored_alarm("hi");
    EXPECT_EQ(first["StateValue"], "INSUFFICIENT_DATA");
    EXPECT_EQ(first["StateReason"], "Unchecked: Initial alarm creation");
    // The value comes from "Tags" and not from the forged member, which shows that names with a
    // leading underscore are not taken from a request.
    EXPECT_EQ(first["_tags"], json::parse(R"([{"Key":"team","Value":"a"}])"));
    EXPECT_FALSE(first.contains("Tags"));
    // Moves the alarm away from its initial state and reason, so that a second put which reset
    // them would be noticed.
    bench_.call("SetAlarmState",
                {{"AlarmName", "hi"}, {"StateValue", "OK"}, {"StateReason", "fine"}});
    // Separates the two puts in time; otherwise the check of the configuration timestamp could not
    // tell the second from the first.
    bench_.advance(std::chrono::seconds(10));
    bench_.put_alarm("hi", {{"Threshold", 20}, {"Tags", {{{"Key", "team"}, {"Value", "b"}}}}});
    const json second = bench_.stored_alarm("hi");
    EXPECT_EQ(second["Threshold"], 20);
    EXPECT_EQ(second["StateValue"], "OK");
    EXPECT_EQ(second["StateReason"], "fine");
    // The second put sent the value "b" for the tag, and it is ignored because the alarm already
    // exists.
    EXPECT_EQ(second["_tags"], first["_tags"]);
    EXPECT_NE(second["_generation"], first["_generation"]);
    EXPECT_EQ(second["AlarmConfigurationUpdatedTimestamp"], bench_.now());
    // A put does not carry this member over from the old record.
    EXPECT_FALSE(second.contains("StateTransitionedTimestamp"));
    const json reply = bench_.call("DescribeAlarms", {{"AlarmNames", {"hi"}}});
    // Walks every member of the reply, so any internal one that slipped through would fail the
    // test, not just those known today.
    for (const auto& [name, _] : reply["MetricAlarms"][0].items()) EXPECT_NE(name.front(), '_');
    EXPECT_EQ(reply["CompositeAlarms"], json::array());
}

// Three alarms in the default region differ in one respect each: "cpu-high" has an action,
// "cpu-low" a longer period and "disk" a dimension. The fourth, in another region, must not turn
// up in any list.
TEST_F(AlarmApi, DescribesTheAlarmsOfTheRegionThatPassEveryFilter) {
    const std::string topic = bench_.topic("t");
    bench_.put_alarm("cpu-high", {{"AlarmActions", {topic}}});
    bench_.put_alarm("cpu-low", {{"Period", 300}});
    bench_.put_alarm("disk", {{"Dimensions", {{{"Name", "Host"}, {"Value", "a"}}}}});
    bench_.call("PutMetricAlarm", MonitoringBench::alarm_input("west"), "us-west-2");
    // Makes "disk" the only alarm in the ALARM state for the StateValue filter below.
    bench_.call("SetAlarmState",
                {{"AlarmName", "disk"}, {"StateValue", "ALARM"}, {"StateReason", "x"}});
    const auto listed = [&](const json& input) {
        return names(bench_.call("DescribeAlarms", input));
    };
    EXPECT_THAT(listed(json::object()), ElementsAre("cpu-high", "cpu-low", "disk"));
    // Asked for out of order and answered in key order; "west" exists, but in the other region, so
    // it is left out without an error.
    EXPECT_THAT(listed({{"AlarmNames", {"west", "disk", "cpu-high"}}}),
                ElementsAre("cpu-high", "disk"));
    EXPECT_THAT(listed({{"AlarmNamePrefix", "cpu"}}), ElementsAre("cpu-high", "cpu-low"));
    // A prefix that is not text matches nothing and is not refused.
    EXPECT_THAT(listed({{"AlarmNamePrefix", 1}}), ElementsAre());
    EXPECT_THAT(listed({{"StateValue", "ALARM"}}), ElementsAre("disk"));
    EXPECT_THAT(listed({{"ActionPrefix", "arn:aws:sns:"}}), ElementsAre("cpu-high"));
    EXPECT_THAT(listed({{"AlarmTypes", {"MetricAlarm"}}}).size(), 3u);
    // An empty list of types asks for the same as no list at all.
    EXPECT_THAT(listed({{"AlarmTypes", json::array()}}).size(), 3u);
    // Namespace and MetricName are the ones the bench gives its alarms by default, so `extra`
    // alone decides which of them match.
    const auto for_metric = [&](const json& extra) {
        json input = {{"Namespace", "App"}, {"MetricName", "Latency"}};
        input.update(extra);
        return names(bench_.call("DescribeAlarmsForMetric", input));
    };
    // "disk" has the same metric but also a dimension, and dimensions must be equal, so a query
    // without any does not find it.
    EXPECT_THAT(for_metric(json::object()), ElementsAre("cpu-high", "cpu-low"));
    EXPECT_THAT(for_metric({{"Period", 300}}), ElementsAre("cpu-low"));
    EXPECT_THAT(for_metric({{"Dimensions", {{{"Name", "Host"}, {"Value", "a"}}}}}),
                ElementsAre("disk"));
    // The refusal comes from reading the field alone; no alarm has to be listed for it.
    EXPECT_EQ(refusal_of([&] {
                  listed({{"AlarmTypes", {"CompositeAlarm"}}});
              }),
              refused_value("Composite alarms are not supported"));
    EXPECT_EQ(refusal_of([&] { listed({{"AlarmNames", {1}}}); }), refused_value("AlarmNames"));
    EXPECT_EQ(refusal_of([&] {
                  listed({{"ParentsOfAlarmName", "x"}});
              }),
              refused_value("Unsupported options: ChildrenOfAlarmName, ParentsOfAlarmName"));
    // Pages of two, each token bound to the request that issued it.
    json page = bench_.call("DescribeAlarms", {{"MaxRecords", 2}});
    // Three alarms in pages of two: two names and a token first, then the last name.
    EXPECT_THAT(names(page), ElementsAre("cpu-high", "cpu-low"));
    // Repeats MaxRecords along with the token, because changing the rest of the request would make
    // the token invalid.
    page = bench_.call("DescribeAlarms", {{"MaxRecords", 2}, {"NextToken", page["NextToken"]}});
    EXPECT_THAT(names(page), ElementsAre("disk"));
    // The last page carries no token, which is how a caller knows to stop.
    EXPECT_FALSE(page.contains("NextToken"));
}

TEST_F(AlarmApi, ChangesNamedAlarmsAllOrNothing) {
    bench_.put_alarm("a", {{"AlarmActions", {bench_.topic("t")}}});
    bench_.put_alarm("b");
    // Taken after both alarms exist; the refused calls below are measured against this whole
    // document.
    const json before = bench_.document();
    // The 101 names are all "a", so the limit counts entries and not distinct alarms. The
    // SetAlarmState case for "missing" has a bad StateValue and no reason as well: its refusal
    // shows that the alarm is looked up before those fields are judged.
    const struct {
        const char* operation;
        json input;
        Refusal refusal;
    } cases[] = {
        {"DeleteAlarms",
         {{"AlarmNames", json::array()}},
         refused_value("AlarmNames requires 1..100 names")},
        {"DeleteAlarms",
         {{"AlarmNames", std::vector<std::string>(101, "a")}},
         refused_value("AlarmNames requires 1..100 names")},
        {"DeleteAlarms", {{"AlarmNames", "a"}}, refused_value("AlarmNames must be a list")},
        {"EnableAlarmActions",
         {{"AlarmNames", {"a", "missing"}}},
         {"ResourceNotFound", "Alarm or dashboard does not exist", 400}},
        {"SetAlarmState",
         {{"AlarmName", "missing"}, {"StateValue", "Alarm"}},
         {"ResourceNotFound", "Alarm or dashboard does not exist", 400}},
        {"SetAlarmState",
         {{"AlarmName", "a"}, {"StateValue", "Alarm"}, {"StateReason", "x"}},
         refused_value("StateValue")},
        {"SetAlarmState",
         {{"AlarmName", "a"}, {"StateValue", "OK"}, {"StateReason", ""}},
         refused_value("Invalid StateReason")},
        {"SetAlarmState",
         {{"AlarmName", "a"}, {"StateValue", "OK"}, {"StateReason", "x"}, {"StateReasonData", "{"}},
         refused_value("StateReasonData must encode JSON")},
        {"SetAlarmState",
         {{"AlarmName", "a"}, {"StateValue", "OK"}, {"StateReason", "x"}, {"StateReasonData", 1}},
         refused_value("StateReasonData")},
    };
    for (const auto& [operation, input, refusal] : cases) {
        EXPECT_EQ(refusal_of([&] { bench_.call(operation, input); }), refusal)
            << operation << input;
    }
    // One comparison covers alarms, history and queue together, so a partial change by any of the
    // cases would be seen.
    EXPECT_EQ(bench_.document(), before);

    // Both are disabled, but only "a" is enabled again. Its transition below then has an action to
    // queue, while "b" shows that the change was stored.
    bench_.call("DisableAlarmActions", {{"AlarmNames", {"a", "b"}}});
    EXPECT_EQ(bench_.stored_alarm("b")["ActionsEnabled"], false);
    bench_.call("EnableAlarmActions", {{"AlarmNames", {"a"}}});
    bench_.call("SetAlarmState",
                {{"AlarmName", "a"}, {"StateValue", "ALARM"}, {"StateReason", "x"}});
    EXPECT_EQ(bench_.document()["pending"].size(), 2u);  // the event and the action
    // The current state again only refreshes the reason and its time.
    const auto history = bench_.document()["history"].size();
    // Moves the clock so that the refreshed StateUpdatedTimestamp differs from that of the first
    // call.
    bench_.advance(std::chrono::seconds(3));
    bench_.call("SetAlarmState",
                {{"AlarmName", "a"}, {"StateValue", "ALARM"}, {"StateReason", "y"}});
    // Setting the state the alarm already has is no transition, so it adds no history item.
    EXPECT_EQ(bench_.document()["history"].size(), history);
    EXPECT_EQ(bench_.stored_alarm("a")["StateReason"], "y");
    EXPECT_EQ(bench_.stored_alarm("a")["StateUpdatedTimestamp"], bench_.now());
    // Deleting takes the queued records along; a name without an alarm is no error.
    bench_.call("DeleteAlarms", {{"AlarmNames", {"a", "missing"}}});
    // Both queued records belonged to "a", so nothing may be left waiting for an alarm that no
    // longer exists.
    EXPECT_TRUE(bench_.document()["pending"].empty());
    EXPECT_THAT(names(bench_.call("DescribeAlarms", json::object())), ElementsAre("b"));
}

TEST_F(AlarmApi, DescribesTheHistoryOfTheRegionNewestFirst) {
    bench_.put_alarm("hi");
    // Puts ten seconds between the two items, so the date filters below can separate them.
    bench_.advance(std::chrono::seconds(10));
    bench_.call("SetAlarmState", {{"AlarmName", "hi"}, {"StateValue", "OK"}, {"StateReason", "x"}});
    // Written last and therefore the newest item of all, yet in another region: it would head the
    // first list if regions were not kept apart.
    bench_.call("PutMetricAlarm", MonitoringBench::alarm_input("west"), "us-west-2");
    // Returns the summaries in reply order and checks on the way that no item shows the internal
    // region mark.
    const auto summaries = [&](const json& input) {
        std::vector<std::string> out;
        const json reply = bench_.call("DescribeAlarmHistory", input);
        for (const auto& item : reply["AlarmHistoryItems"]) {
            EXPECT_FALSE(item.contains("_region"));
            out.push_back(item["HistorySummary"]);
        }
        return out;
    };
    EXPECT_THAT(summaries(json::object()), ElementsAre("Alarm updated from INSUFFICIENT_DATA to OK",
                                                       "Alarm configuration updated"));
    EXPECT_THAT(
        summaries({{"ScanBy", "TimestampAscending"}}),
        ElementsAre("Alarm configuration updated", "Alarm updated from INSUFFICIENT_DATA to OK"));
    EXPECT_THAT(summaries({{"HistoryItemType", "StateUpdate"}}),
                ElementsAre("Alarm updated from INSUFFICIENT_DATA to OK"));
    // The start lies one second after the end, and the answer is an empty list, not a refusal.
    EXPECT_THAT(summaries({{"StartDate", bench_.now()}, {"EndDate", bench_.now() - 1}}),
                ElementsAre());
    // The state change happened at the current second and falls just outside; the configuration
    // item is ten seconds old and stays.
    EXPECT_THAT(summaries({{"EndDate", bench_.now() - 1}}),
                ElementsAre("Alarm configuration updated"));
    EXPECT_THAT(summaries({{"AlarmName", "other"}}), ElementsAre());
}

// Times are kept to the millisecond and the items of one moment are listed newest first: a state
// set right after an evaluation comes before it, on every run.
TEST_F(AlarmApi, ListsTheHistoryNewestFirstToTheMillisecond) {
    // Gives the first items a time with a fraction. 0.25 and 0.75 are exact in binary, so the
    // doubles below can be compared for equality.
    bench_.clock->advance(std::chrono::milliseconds(250));
    bench_.put_metric(42, MonitoringBench::kStart - 120);
    bench_.put_alarm("hi");
    // This evaluation sees the breaching value 42 and moves the alarm from INSUFFICIENT_DATA to
    // ALARM, in the same millisecond as the put before it and the state set after it.
    EXPECT_EQ(bench_.service.tick(), 1u);
    const auto set = [&](const char* state) {
        bench_.call("SetAlarmState",
                    {{"AlarmName", "hi"}, {"StateValue", state}, {"StateReason", "x"}});
    };
    set("OK");
    // Only the last change gets a different time, 250 + 500 = 750 ms into the second.
    bench_.clock->advance(std::chrono::milliseconds(500));
    set("ALARM");
    const auto listed = [&](const json& input) {
        std::vector<std::pair<std::string, double>> out;
        const json reply = bench_.call("DescribeAlarmHistory", input);
        for (const auto& item : reply["AlarmHistoryItems"]) {
            out.emplace_back(item["HistorySummary"], item["Timestamp"].get<double>());
        }
        return out;
    };
    const double start = MonitoringBench::kStart;
    using Item = std::pair<std::string, double>;
    // Three items share the time 0.25, so their order cannot come from the timestamps: it has to
    // be the reverse of the order in which they were written.
    const std::vector<Item> newest_first = {
        {"Alarm updated from OK to ALARM", start + 0.75},
        {"Alarm updated from ALARM to OK", start + 0.25},
        {"Alarm updated from INSUFFICIENT_DATA to ALARM", start + 0.25},
        {"Alarm configuration updated", start + 0.25}};
    EXPECT_EQ(listed(json::object()), newest_first);
    // Ascending order must mirror the list exactly, also within the three items of one moment.
    EXPECT_EQ(listed({{"ScanBy", "TimestampAscending"}}),
              std::vector<Item>(newest_first.rbegin(), newest_first.rend()));
    // One millisecond later than the three items at 0.25, so only the one at 0.75 is left. Bounds
    // cut to whole seconds would return all four.
    EXPECT_EQ(listed({{"StartDate", "2024-05-01T10:00:00.251Z"}}),
              std::vector<Item>(newest_first.begin(), newest_first.begin() + 1));
    // The end is inclusive: the items at exactly 0.25 are listed and only the newest drops out.
    EXPECT_EQ(listed({{"EndDate", start + 0.25}}),
              std::vector<Item>(newest_first.begin() + 1, newest_first.end()));
    // An item kept before milliseconds were has whole seconds.
    EXPECT_EQ(alarms::history_millis({{"Timestamp", MonitoringBench::kStart}}),
              MonitoringBench::kStart * 1000);
    // The fraction survives as milliseconds: 0.75 seconds become 750.
    EXPECT_EQ(alarms::history_millis({{"Timestamp", start + 0.75}}),
              MonitoringBench::kStart * 1000 + 750);
    // Text is no stored time, even where it looks like a year, although a request may give its
    // dates as text.
    EXPECT_EQ(alarms::history_millis({{"Timestamp", "2024"}}), std::nullopt);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
