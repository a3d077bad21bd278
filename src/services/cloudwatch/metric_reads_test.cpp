/*
 * Exercises the metric read operations from raw JSON input to the JSON reply. Samples are written
 * through PutMetricData, so decoding, dispatch and an in-memory store all take part in the
 * results. A manual clock fixes the present, and tests move it where the age of a metric matters.
 * Expected times are written as offsets from one common start.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/cloudwatch/requests.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using nlohmann::json;
using test_support::refusal_of;

// 2024-05-01T10:00:00Z
constexpr std::int64_t kStart = 1714557600;

// Each test gets a new service and store. The clock stands one hour after kStart, so the samples
// near kStart lie in the recent past.
class CloudWatchReadsTest : public ::testing::Test {
  protected:
    CloudWatchReadsTest()
        : clock_(std::make_shared<clock::ManualClock>(
              clock::WallTime(std::chrono::seconds(kStart + 3600)))),
          service_("123456789012", clock_, metrics::MetricStore::memory("123456789012")) {}

    // Writes a single sample in the App namespace, the one that query() also reads from.
    void put(std::string name, std::int64_t time, double value, std::string unit = "Count",
             json dimensions = json::array()) {
        call("PutMetricData", {{"Namespace", "App"},
                               {"MetricData",
                                {{{"MetricName", name},
                                  {"Timestamp", time},
                                  {"Value", value},
                                  {"Unit", unit},
                                  {"Dimensions", dimensions}}}}});
    }
    // Decoding and execution happen in one call, so a refusal seen by a test may come from either
    // step.
    json call(std::string_view operation, json input) {
        return service_.execute("us-east-1", routes::cloudwatch::request_of(operation, input));
    }
    std::string refusal(std::string_view operation, json input) {
        return refusal_of([&] { call(operation, input); }).message;
    }
    // One MetricDataQueries entry with a period of 60 seconds, which tests then alter to make
    // special cases.
    static json query(std::string id, std::string name, std::string stat = "Sum") {
        return {{"Id", id},
                {"MetricStat",
                 {{"Metric", {{"Namespace", "App"}, {"MetricName", name}}},
                  {"Period", 60},
                  {"Stat", stat}}}};
    }

    // Must stay declared before service_: members are initialised in declaration order, and the
    // service is built from this pointer.
    std::shared_ptr<clock::ManualClock> clock_;
    CloudWatch service_;
};

TEST_F(CloudWatchReadsTest, StatisticsArePerPeriodAndUnit) {
    put("Latency", kStart + 10, 2, "Count");
    put("Latency", kStart + 20, 4, "Count");
    put("Latency", kStart + 30, 1, "Seconds");
    put("Latency", kStart + 130, 8, "Count");
    // StartTime lies 30 seconds into a 120 second period, yet the samples at 10 and 20 seconds are
    // expected too, as the period counts from its start at kStart. Their sum is 2 + 4 = 6 and
    // their average 3. The sample at 130 seconds falls in the next period.
    const json input = {{"Namespace", "App"},        {"MetricName", "Latency"},
                        {"StartTime", kStart + 30},    {"EndTime", kStart + 3600},
                        {"Period", 120},             {"Statistics", {"Sum", "SampleCount", "Average"}}};
    const json expected = {
        {"Label", "Latency"},
        {"Datapoints",
         {{{"Timestamp", kStart}, {"Unit", "Count"}, {"Sum", 6.0}, {"SampleCount", 2.0}, {"Average", 3.0}},
          {{"Timestamp", kStart}, {"Unit", "Seconds"}, {"Sum", 1.0}, {"SampleCount", 1.0}, {"Average", 1.0}},
          {{"Timestamp", kStart + 120}, {"Unit", "Count"}, {"Sum", 8.0}, {"SampleCount", 1.0}, {"Average", 8.0}}}}};
    EXPECT_EQ(call("GetMetricStatistics", input), expected);
    auto filtered = input;
    // Of the three datapoints only the one in Seconds is left.
    filtered["Unit"] = "Seconds";
    EXPECT_EQ(call("GetMetricStatistics", filtered)["Datapoints"].size(), 1u);
}

TEST_F(CloudWatchReadsTest, RefusesStatisticsRequestsItCannotServe) {
    const json base = {{"Namespace", "App"}, {"MetricName", "M"}, {"StartTime", kStart},
                       {"EndTime", kStart + 3600}, {"Period", 60}, {"Statistics", {"Sum"}}};
    const auto with = [&](json changes) {
        json out = base;
        // A merge patch replaces arrays whole, so a changed Statistics list does not keep the Sum
        // of the base.
        out.merge_patch(changes);
        return out;
    };
    // 25 hours at 60 seconds make 1500 points, over the limit of 1440. The next call doubles the
    // period, which brings the same span down to 750.
    EXPECT_EQ(refusal("GetMetricStatistics", with({{"EndTime", kStart + 25 * 3600}})),
              "GetMetricStatistics supports at most 1440 points");
    EXPECT_NO_THROW(call("GetMetricStatistics", with({{"EndTime", kStart + 25 * 3600}, {"Period", 120}})));
    // An empty list gets the same message as an unknown statistic.
    EXPECT_EQ(refusal("GetMetricStatistics", with({{"Statistics", json::array()}})), "Unsupported statistic");
    EXPECT_EQ(refusal("GetMetricStatistics", with({{"Statistics", {"p99"}}})), "Unsupported statistic");
    EXPECT_EQ(refusal("GetMetricStatistics", with({{"ExtendedStatistics", {"p99"}}})),
              "Unsupported options: ExtendedStatistics");
    EXPECT_EQ(refusal("PutMetricData", {{"Namespace", "AWS/EC2"},
                                        {"MetricData", {{{"MetricName", "M"}, {"Value", 1}}}}}),
              "AWS namespaces are reserved for internal measurements");
    // The operation name lacks its final s, so this checks the refusal of an unknown action by its
    // code, not its message.
    EXPECT_EQ(refusal_of([&] { call("GetMetricStatistic", json::object()); }).code, "InvalidAction");
}

TEST_F(CloudWatchReadsTest, MetricDataPagesEveryPointOnceInQueryOrder) {
    put("A", kStart + 60, 1);
    put("A", kStart + 120, 2);
    put("B", kStart + 60, 3, "Count");
    put("B", kStart + 60, 4, "Seconds");  // merged with the Count point of its period
    put("B", kStart + 180, 5);
    // After merging, A and B have two points each, so a page of 3 holds both of A and the newest
    // of B. Without ScanBy the newest point comes first.
    json input = {{"StartTime", kStart}, {"EndTime", kStart + 600}, {"MaxDatapoints", 3},
                  {"MetricDataQueries", {query("a", "A"), query("b", "B")}}};
    const auto first = call("GetMetricData", input);
    EXPECT_EQ(first["MetricDataResults"],
              json({{{"Id", "a"}, {"Label", "A"}, {"StatusCode", "Complete"},
                     {"Timestamps", {kStart + 120, kStart + 60}}, {"Values", {2.0, 1.0}}},
                    {{"Id", "b"}, {"Label", "B"}, {"StatusCode", "Complete"},
                     {"Timestamps", {kStart + 180}}, {"Values", {5.0}}}}));
    EXPECT_EQ(first["Messages"], json::array());
    input["NextToken"] = first["NextToken"];
    const auto second = call("GetMetricData", input);
    EXPECT_FALSE(second.contains("NextToken"));
    // A was used up on the first page but keeps its place with empty lists. B has its older point
    // left, whose value is 3 + 4 = 7 across the two units.
    EXPECT_EQ(second["MetricDataResults"][0]["Timestamps"], json::array());
    EXPECT_EQ(second["MetricDataResults"][1]["Values"], json({7.0}));
    // A token belongs to the request that produced it, so changing the page size makes it invalid.
    input["MaxDatapoints"] = 2;
    EXPECT_EQ(refusal("GetMetricData", input), "NextToken does not match request");

    json ascending = {{"StartTime", kStart}, {"EndTime", kStart + 600}, {"ScanBy", "TimestampAscending"},
                      {"MetricDataQueries", {query("a", "A")}}};
    EXPECT_EQ(call("GetMetricData", ascending)["MetricDataResults"][0]["Values"], json({1.0, 2.0}));
    auto hidden = query("h", "A");
    // The hidden query reads the same metric as the visible one, yet only one result may come
    // back.
    hidden["ReturnData"] = false;
    ascending["MetricDataQueries"].push_back(hidden);
    EXPECT_EQ(call("GetMetricData", ascending)["MetricDataResults"].size(), 1u);
}

TEST_F(CloudWatchReadsTest, RefusesMetricDataQueriesItCannotServe) {
    const auto with_queries = [](json queries) {
        return json{{"StartTime", kStart}, {"EndTime", kStart + 600}, {"MetricDataQueries", queries}};
    };
    // The query keeps its MetricStat and gains an Expression. The expected message also names
    // AccountId, which was not sent, because a refusal lists all the unsupported options.
    auto math = query("m", "A");
    math["Expression"] = "m1*2";
    auto no_period = query("p", "A");
    no_period["MetricStat"].erase("Period");
    auto scan = with_queries({query("a", "A")});
    scan["ScanBy"] = "latest";
    // The 501 copies also share one Id, so their expected message shows that the count is checked
    // before duplicates. The Ids after them fail for repeating, for starting with a digit and for
    // a hyphen.
    const std::pair<json, std::string> cases[] = {
        {with_queries(json::array()), "MetricDataQueries requires 1..500"},
        {with_queries(json(std::vector<json>(501, query("a", "A")))), "MetricDataQueries requires 1..500"},
        {with_queries({query("m1", "A"), query("m1", "A")}), "Invalid/duplicate query Id"},
        {with_queries({query("1a", "A")}), "Invalid/duplicate query Id"},
        {with_queries({query("m-1", "A")}), "Invalid/duplicate query Id"},
        {with_queries({math}), "Unsupported options: Expression, AccountId"},
        {with_queries({no_period}), "Period"},
        {scan, "ScanBy"},
    };
    for (const auto& [input, message] : cases) EXPECT_EQ(refusal("GetMetricData", input), message);
    // An underscore is allowed in an Id, unlike the hyphen above.
    EXPECT_NO_THROW(call("GetMetricData", with_queries({query("m_1", "A")})));
}

TEST_F(CloudWatchReadsTest, ListsMetricsByFilterAndActivity) {
    // The clock goes back before the write so that Old is stored at that earlier time, then
    // returns to one hour after kStart for the rest.
    clock_->set(clock::WallTime(std::chrono::seconds(kStart - 3 * 3600)));
    put("Old", kStart - 3 * 3600, 1);  // written four hours before the listing
    clock_->set(clock::WallTime(std::chrono::seconds(kStart + 3600)));
    // The same name with another Host value is a metric of its own, so Latency is listed twice.
    put("Latency", kStart + 60, 1, "Count", {{{"Name", "Host"}, {"Value", "a"}}});
    put("Latency", kStart + 60, 1, "Count", {{{"Name", "Host"}, {"Value", "b"}}});
    put("Plain", kStart + 60, 1);
    // Shortens each metric to its name, with the value of its first dimension after a slash when
    // it has one.
    const auto names = [&](json input) {
        std::vector<std::string> out;
        const json listed = call("ListMetrics", input);
        for (const auto& metric : listed["Metrics"]) {
            out.push_back(metric["MetricName"].get<std::string>() +
                          (metric["Dimensions"].empty() ? "" : "/" + metric["Dimensions"][0]["Value"].get<std::string>()));
        }
        return out;
    };
    EXPECT_EQ(names(json::object()), (std::vector<std::string>{"Latency/a", "Latency/b", "Old", "Plain"}));
    // Old is four hours old, beyond the three hours of PT3H, and so drops out.
    EXPECT_EQ(names({{"RecentlyActive", "PT3H"}}), (std::vector<std::string>{"Latency/a", "Latency/b", "Plain"}));
    // A dimension filter without a Value accepts any value for that name.
    EXPECT_EQ(names({{"Dimensions", {{{"Name", "Host"}}}}}), (std::vector<std::string>{"Latency/a", "Latency/b"}));
    EXPECT_EQ(names({{"Dimensions", {{{"Name", "Host"}, {"Value", "b"}}}}}), (std::vector<std::string>{"Latency/b"}));
    EXPECT_EQ(names({{"Namespace", "Other"}}), std::vector<std::string>{});
    EXPECT_EQ(refusal("ListMetrics", {{"RecentlyActive", "PT1H"}}), "RecentlyActive");
    // Four metrics with a page size of 3 leave exactly one for the second page.
    const auto page = call("ListMetrics", {{"MaxRecords", 3}});
    EXPECT_EQ(page["Metrics"].size(), 3u);
    EXPECT_EQ(call("ListMetrics", {{"MaxRecords", 3}, {"NextToken", page["NextToken"]}})["Metrics"].size(), 1u);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
