#include "routes/cloudwatch/requests.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/cloudwatch/arns.hpp"
#include "routes/cloudwatch/cloudwatch_endpoint.hpp"
#include "test_support/json_calls.hpp"
#include "test_support/monitoring_bench.hpp"

namespace quoravin::routes::cloudwatch {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;

// A call with several faults is refused for the first one the operation meets, as it reads its
// members in turn and looks at its state between them: a member the decoding refused is
// raised only where it is read, never ahead of a fault met before it.
TEST(CloudWatchRequests, ACallWithSeveralFaultsIsRefusedForTheOneMetFirst) {
    MonitoringBench bench;
    bench.put_alarm("hi");
    bench.put_metric(1, bench.now());
    const auto alarm = [](const std::string& name) {
        return models::cloudwatch::alarm_arn(MonitoringBench::kRegion, MonitoringBench::kAccount,
                                             name);
    };
    const std::string not_found = "400 ResourceNotFound Alarm or dashboard does not exist";
    const auto foreign_topic = "arn:aws:sns:us-west-2:" + std::string(MonitoringBench::kAccount) +
                               ":t";
    const struct {
        std::string operation;
        json input;
        std::string outcome;
    } cases[] = {
        {"SetAlarmState", {{"AlarmName", "gone"}, {"StateValue", "BAD"}}, not_found},
        {"SetAlarmState",
         {{"AlarmName", "hi"}, {"StateValue", "BAD"}, {"StateReason", 5}},
         "400 InvalidParameterValue StateValue"},
        {"TagResource", {{"ResourceARN", alarm("gone")}, {"Tags", 5}}, not_found},
        {"TagResource", {{"ResourceARN", alarm("hi")}, {"Tags", 5}},
         "400 InvalidParameterValue Tags"},
        {"UntagResource", {{"ResourceARN", alarm("gone")}, {"TagKeys", 5}}, not_found},
        // Widgets with faults are answered before the tags are read.
        {"PutDashboard",
         {{"DashboardName", "d"}, {"DashboardBody", R"({"widgets":[{}]})"}, {"Tags", 5}},
         R"(200 {"DashboardValidationMessages":[{"DataPath":"/widgets/0","Message":)"
         R"("Supported widget types: metric, text, alarm"}]})"},
        // A Dimensions filter is read only for a metric that passes the others.
        {"ListMetrics", {{"Namespace", "Other"}, {"Dimensions", 5}}, R"(200 {"Metrics":[]})"},
        {"ListMetrics", {{"Namespace", "App"}, {"Dimensions", 5}},
         "400 InvalidParameterValue Dimensions"},
        // A datum's time is judged against the clock before its value is read.
        {"PutMetricData",
         {{"Namespace", "App"}, {"MetricData", {{{"MetricName", "M"}, {"Timestamp", 0}, {"Value", "x"}}}}},
         "400 InvalidParameterValue Timestamp must be within the past 14 days and next 2 hours"},
        // Each action is judged in turn, its topic before the next one's type.
        {"PutMetricAlarm", MonitoringBench::alarm_input("a", {{"AlarmActions", {foreign_topic, 5}}}),
         "400 InvalidParameterValue Only same-account, same-region SNS alarm actions are "
         "supported"},
        {"DescribeAlarms", {{"AlarmNames", 5}, {"NextToken", 5}},
         "400 InvalidParameterValue AlarmNames"},
        {"DescribeAlarmHistory", {{"StartDate", "x"}, {"NextToken", 5}},
         "400 InvalidParameterValue Invalid timestamp"},
        {"GetMetricStatistics", {{"Statistics", 5}},
         "400 MissingParameter The request must contain the parameter Namespace"},
    };
    for (const auto& c : cases) {
        const auto request = test_support::target_call(
            "GraniteServiceVersion20100801." + c.operation, c.input.dump());
        EXPECT_EQ(test_support::reply_line(answer(bench.service, request), false), c.outcome)
            << c.operation << " " << c.input.dump();
    }
}

}  // namespace
}  // namespace quoravin::routes::cloudwatch
