#include "services/cloudwatch/alarms/evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support/monitoring_bench.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch::alarms {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;

TEST(AlarmState, FollowsTheDatapointsAndTheTreatmentOfMissingData) {
    struct Case {
        Tally tally;  // N, M, real, breaching
        const char* treat;
        const char* state;
    };
    const Case cases[] = {
        // No datapoint at all, N = 3, M = 2.
        {{3, 2, 0, 0}, "missing", "INSUFFICIENT_DATA"},
        {{3, 2, 0, 0}, "breaching", "ALARM"},
        {{3, 2, 0, 0}, "notBreaching", "OK"},
        {{3, 2, 0, 0}, "ignore", "OK"},  // the alarm's own state
        // Two real non-breaching and one missing: M can no longer be reached.
        {{3, 2, 2, 0}, "missing", "OK"},
        // One breaching, one not, one missing: M could still be reached.
        {{3, 2, 2, 1}, "missing", "INSUFFICIENT_DATA"},
        {{3, 2, 2, 1}, "breaching", "ALARM"},
        {{3, 2, 2, 1}, "notBreaching", "OK"},
        {{3, 2, 2, 2}, "missing", "ALARM"},
        // Nothing missing: the treatment does not matter.
        {{3, 2, 3, 1}, "ignore", "OK"},
        {{3, 2, 3, 2}, "ignore", "ALARM"},
        {{1, 1, 1, 1}, "breaching", "ALARM"},
        {{1, 1, 1, 0}, "missing", "OK"},
        // An unknown treatment reads as "missing".
        {{3, 2, 0, 0}, "sometimes", "INSUFFICIENT_DATA"},
    };
    for (const auto& [tally, treat, state] : cases) {
        EXPECT_EQ(decide(tally, treat, json("OK")), state)
            << treat << " N=" << tally.periods << " M=" << tally.needed << " real=" << tally.real
            << " breaching=" << tally.breaching;
    }
    EXPECT_EQ(decide({3, 2, 0, 0}, "ignore", json()), "INSUFFICIENT_DATA");
    EXPECT_EQ(reason({3, 2, 0, 0}),
              "0 breaching datapoints of 0 real datapoints; 3 missing, 2 of 3 required");
    EXPECT_EQ(reason({3, 2, 2, 1}),
              "1 breaching datapoints of 2 real datapoints; 1 missing, 2 of 3 required");
}

TEST(AlarmState, ComparesWithTheThresholdAndNeverBreachesOnNaN) {
    const double nan = std::nan("");
    const struct {
        const char* comparison;
        bool below, equal, above, not_a_number;
    } cases[] = {
        {"GreaterThanThreshold", false, false, true, false},
        {"GreaterThanOrEqualToThreshold", false, true, true, false},
        {"LessThanThreshold", true, false, false, false},
        {"LessThanOrEqualToThreshold", true, true, false, false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(breaches(test.comparison, 4, 5), test.below) << test.comparison;
        EXPECT_EQ(breaches(test.comparison, 5, 5), test.equal) << test.comparison;
        EXPECT_EQ(breaches(test.comparison, 6, 5), test.above) << test.comparison;
        EXPECT_EQ(breaches(test.comparison, nan, 5), test.not_a_number) << test.comparison;
    }
    EXPECT_EQ(test_support::refusal_of([] { breaches("Above", 1, 0); }).message,
              "ComparisonOperator");
}

// The evaluation of stored alarms against stored data: which periods it reads.
class AlarmEvaluation : public ::testing::Test {
  protected:
    std::pair<std::string, std::string> evaluate(const json& extra) {
        return bench_.service.evaluate_alarm(MonitoringBench::kRegion,
                                             MonitoringBench::alarm_input("a", extra));
    }
    MonitoringBench bench_;
};

TEST_F(AlarmEvaluation, ReadsTheNewestWholePeriodsBeforeTheOpenOne) {
    const std::int64_t start = MonitoringBench::kStart;
    bench_.advance(std::chrono::seconds(30));  // 10:00:30, the period of 10:00 is open
    bench_.put_metric(42, start + 10);         // in the open period: not evaluated
    EXPECT_EQ(evaluate({}).second,
              "0 breaching datapoints of 0 real datapoints; 1 missing, 1 of 1 required");
    // Three minutes back: the period before the newest N, still within the N + 2 queried.
    bench_.put_metric(42, start - 180);
    EXPECT_EQ(evaluate({}), (std::pair<std::string, std::string>(
                                "ALARM",
                                "1 breaching datapoints of 1 real datapoints; 0 missing, 1 of 1 "
                                "required")));
    bench_.put_metric(3, start - 60);  // the newest whole period now holds a calm datapoint
    EXPECT_EQ(evaluate({}).first, "OK");
    EXPECT_EQ(evaluate({{"EvaluationPeriods", 3}, {"DatapointsToAlarm", 1}}).second,
              "1 breaching datapoints of 2 real datapoints; 1 missing, 1 of 3 required");
}

TEST_F(AlarmEvaluation, AUnitCountsOnlyItsBucketsWithoutOneEveryUnitMerges) {
    const std::int64_t start = MonitoringBench::kStart;
    bench_.put_metric(4, start - 60, {{"Unit", "Milliseconds"}});
    bench_.put_metric(30, start - 60, {{"Unit", "Seconds"}});
    EXPECT_EQ(evaluate({{"Unit", "Milliseconds"}}).first, "OK");
    EXPECT_EQ(evaluate({{"Unit", "Seconds"}}).first, "ALARM");
    // Merged: a maximum of 30, a count of 2.
    EXPECT_EQ(evaluate({}).first, "ALARM");
    EXPECT_EQ(evaluate({{"Statistic", "SampleCount"}, {"Threshold", 1}}).first, "ALARM");
    EXPECT_EQ(evaluate({{"Statistic", "Minimum"}}).first, "OK");
}

}  // namespace
}  // namespace quoravin::services::cloudwatch::alarms
