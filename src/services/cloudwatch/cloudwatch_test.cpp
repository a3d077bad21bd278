/*
 * Drives metric ingestion and the range check straight from JSON, with no server in between: the
 * request decoder turns the JSON into a typed request, the service parses that into samples, and
 * the test compares an aggregate, a timestamp or a refusal. The fixture pins a manual clock to one
 * instant and keeps its store in memory, so window edges can be stated to the second. Most tests
 * are tables of input and expected outcome. The store test also writes, and uses a parsed sample
 * as the key for its queries.
 */
#include "services/cloudwatch/cloudwatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/cloudwatch/requests.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using metrics::Aggregate;
using metrics::Period;
using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// 2024-05-01T10:00:00Z
constexpr std::int64_t kTen = 1714557600;

// Supplies the code and status 400 shared by most refusals here, so a table row needs just the
// message.
Refusal invalid(std::string message) { return {"InvalidParameterValue", std::move(message), 400}; }

class CloudWatchMetricsTest : public ::testing::Test {
  protected:
    CloudWatchMetricsTest()
        : clock_(std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(kTen)))),
          service_("123456789012", clock_, metrics::MetricStore::memory("123456789012")) {}

    // Fills in MetricName when the case leaves it out, so a row can hold nothing but the value
    // fields it is about. Even json::object() thus arrives as a named element with no value.
    static json request(json element) {
        if (!element.contains("MetricName")) element["MetricName"] = "M";
        return {{"Namespace", "App"}, {"MetricData", json::array({std::move(element)})}};
    }
    // Decoding and parsing run in one call, so an expected refusal may come from either stage.
    // Passing internal as true lets reserved AWS namespaces through.
    std::vector<metrics::Sample> parse(const json& input, bool internal = false) {
        return service_.parse_metrics("us-east-1", routes::cloudwatch::put_metric_data(input),
                                      internal);
    }
    // The at(0) throws on an empty result, so a parse that yields no sample fails the test instead
    // of reading past the end.
    Aggregate aggregate(json element) { return parse(request(std::move(element))).at(0).aggregate; }

    // Must stay declared before service_: members are initialized in declaration order, and the
    // service is constructed from this pointer. The tests keep it to move time forward.
    std::shared_ptr<clock::ManualClock> clock_;
    CloudWatch service_;
};

TEST_F(CloudWatchMetricsTest, EachValueFormBecomesOneAggregate) {
    struct Case {
        json element;
        Aggregate aggregate;
    };
    // An aggregate lists count, sum, minimum and maximum. Counts weigh the values: 1, 2, 4 with
    // counts 2, 1, 1 give count 4 and sum 1*2 + 2 + 4 = 8, while minimum and maximum stay 1 and 4.
    // The last row holds 150 values, the most one element may carry.
    const Case cases[] = {
        {{{"Value", 2.5}}, {1, 2.5, 2.5, 2.5}},
        {{{"Values", {1, 2, 4}}}, {3, 7, 1, 4}},
        {{{"Values", {1, 2, 4}}, {"Counts", {2, 1, 1}}}, {4, 8, 1, 4}},
        {{{"StatisticValues", {{"SampleCount", 2}, {"Sum", 10}, {"Minimum", 3}, {"Maximum", 7}}}},
         {2, 10, 3, 7}},
        {{{"Values", json(std::vector<int>(150, 1))}}, {150, 150, 1, 1}},
    };
    for (const auto& [element, expected] : cases) {
        EXPECT_EQ(aggregate(element), expected) << element.dump();
    }
}

TEST_F(CloudWatchMetricsTest, RefusesEachElementFaultWithItsMessage) {
    const Refusal one_of = invalid("Specify one of Value, Values, StatisticValues");
    // Two samples of at most 7 can sum to 14 at most, so a sum of 15 contradicts the other three
    // numbers.
    const json statistics = {{"SampleCount", 2}, {"Sum", 15}, {"Minimum", 3}, {"Maximum", 7}};
    struct Case {
        json element;
        Refusal refusal;
    };
    // An explicit null counts as a given Value and fails as non-numeric, not as missing. Counts
    // goes with Values, so pairing it with Value gets the same refusal as giving two value forms.
    // A resolution of 60.0 fails for being a float, while the integer 1 gets as far as the check
    // for 60.
    const Case cases[] = {
        {{{"Value", 1}, {"Values", {1}}}, one_of},
        {{{"Value", 1}, {"Counts", {1}}}, one_of},
        {json::object(), one_of},
        {{{"Value", nullptr}}, invalid("Metric values must be numeric")},
        {{{"Values", 1}}, invalid("Values")},
        {{{"Values", json::array()}}, invalid("Values requires 1..150 members")},
        {{{"Values", json(std::vector<int>(151, 1))}}, invalid("Values requires 1..150 members")},
        {{{"Values", {1, 2}}, {"Counts", 1}}, invalid("Counts")},
        {{{"Values", {1, 2}}, {"Counts", {1}}}, invalid("Counts length")},
        {{{"Values", {1, 2}}, {"Counts", {1, 0}}}, invalid("Counts must be positive")},
        {{{"StatisticValues", statistics}}, invalid("Invalid StatisticValues")},
        {{{"StatisticValues", {{"SampleCount", 0}, {"Sum", 0}, {"Minimum", 0}, {"Maximum", 0}}}},
         invalid("Invalid StatisticValues")},
        {{{"StatisticValues", {{"SampleCount", 1}, {"Sum", 1}, {"Minimum", 1}}}},
         invalid("Metric values must be numeric")},
        {{{"Value", 1}, {"StorageResolution", 1}},
         invalid("Only standard resolution (60) is supported")},
        {{{"Value", 1}, {"StorageResolution", 60.0}}, invalid("StorageResolution")},
        {{{"Value", 1}, {"Timestamp", "soon"}}, invalid("Invalid timestamp")},
    };
    for (const auto& [element, refusal] : cases) {
        EXPECT_EQ(refusal_of([&] { parse(request(element)); }), refusal) << element.dump();
    }
    // The integer 60 passes, which shows that the rows above were refused for their value or type
    // and not for giving the field at all.
    EXPECT_EQ(aggregate({{"Value", 1}, {"StorageResolution", 60}}), (Aggregate{1, 1, 1, 1}));
}

TEST_F(CloudWatchMetricsTest, TimestampsSpanFourteenDaysBackAndTwoHoursAhead) {
    const Refusal window = invalid("Timestamp must be within the past 14 days and next 2 hours");
    struct Case {
        std::int64_t offset;
        bool accepted;
    };
    // Both edges are inclusive: 14 * 86400 = 1209600 seconds back and 2 * 3600 = 7200 ahead pass,
    // and one second more on either side fails.
    for (const auto [offset, accepted] :
         {Case{-1209600, true}, Case{-1209601, false}, Case{7200, true}, Case{7201, false}}) {
        const json input = request({{"Value", 1}, {"Timestamp", kTen + offset}});
        if (accepted) {
            EXPECT_EQ(parse(input).at(0).timestamp, kTen + offset);
        } else {
            EXPECT_EQ(refusal_of([&] { parse(input); }), window) << offset;
        }
    }
    // Without a Timestamp the sample takes the clock's time cut down to whole seconds, so 1.5
    // seconds later gives kTen + 1. This has to follow the loop, because moving the clock also
    // moves the window tested there.
    clock_->advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(parse(request({{"Value", 1}})).at(0).timestamp, kTen + 1);
}

TEST_F(CloudWatchMetricsTest, RequestLevelRules) {
    json thousand = json::array();
    for (int i = 0; i < 1000; ++i) thousand.push_back({{"MetricName", "M"}, {"Value", i}});
    // A copy, so that the original list stays at exactly 1000 elements for the cases that must get
    // past the size check.
    json too_many = thousand;
    too_many.push_back({{"MetricName", "M"}, {"Value", 1}});
    EXPECT_EQ(parse({{"Namespace", "App"}, {"MetricData", thousand}}).size(), 1000u);
    EXPECT_EQ(parse({{"Namespace", "AWS/Route53"}, {"MetricData", thousand}}, true).size(), 1000u);
    // The reserved prefix is matched by case: lower-case "aws/" is open to callers, while "AWS/"
    // needs the internal flag used just above.
    EXPECT_EQ(parse({{"Namespace", "aws/lower"}, {"MetricData", thousand}}).size(), 1000u);

    struct Case {
        json input;
        Refusal refusal;
    };
    // In the third row the braces around one name and value pair build an object, not a list,
    // which is what that row needs. In the last row StrictEntityValidation is refused even when
    // false, so its presence is what counts.
    const Case cases[] = {
        {{{"Namespace", "App"}, {"MetricData", too_many}},
         invalid("MetricData requires 1..1000 members")},
        {{{"Namespace", "App"}, {"MetricData", json::array()}},
         invalid("MetricData requires 1..1000 members")},
        {{{"Namespace", "App"}, {"MetricData", {{"MetricName", "M"}}}},
         invalid("MetricData must be a list")},
        {{{"MetricData", thousand}},
         {"MissingParameter", "The request must contain the parameter Namespace", 400}},
        {{{"Namespace", "AWS/EC2"}, {"MetricData", thousand}},
         invalid("AWS namespaces are reserved for internal measurements")},
        {{{"Namespace", "App"}, {"MetricData", thousand}, {"StrictEntityValidation", false}},
         invalid("Unsupported options: EntityMetricData, StrictEntityValidation")},
    };
    for (const auto& [input, refusal] : cases) {
        EXPECT_EQ(refusal_of([&] { parse(input); }), refusal);
    }
}

// Parsing finishes before anything is written: the second element's fault keeps the first out.
TEST_F(CloudWatchMetricsTest, PutMetricsStoresAllOrNothing) {
    const json bad = {
        {"Namespace", "App"},
        {"MetricData",
         {{{"MetricName", "M"}, {"Value", 1}}, {{"MetricName", "M"}, {"Value", "2"}}}}};
    EXPECT_EQ(refusal_of([&] {
                  service_.put_metrics("us-east-1", routes::cloudwatch::put_metric_data(bad));
              }),
              invalid("Metric values must be numeric"));
    // Parsing stores nothing, so this yields a sample to query by without disturbing the empty
    // result expected next.
    const auto identity = parse(request({{"Value", 1}})).at(0);
    EXPECT_TRUE(service_.store().query(identity, kTen, kTen + 60, 60, std::nullopt, kTen).empty());
    const json good = {
        {"Namespace", "App"},
        {"MetricData", {{{"MetricName", "M"}, {"Value", 1}}, {{"MetricName", "M"}, {"Value", 3}}}}};
    service_.put_metrics("us-east-1", routes::cloudwatch::put_metric_data(good));
    // Values 1 and 3 share a name and carry no timestamp, so both fall in the period that starts
    // at kTen and merge into count 2, sum 4, minimum 1, maximum 3.
    EXPECT_EQ(service_.store().query(identity, kTen, kTen + 60, 60, std::nullopt, kTen),
              (std::vector<Period>{{kTen, "None", {2, 4, 1, 3}}}));
}

TEST(CloudWatchRange, ChecksTheWindowAndRoundsItsStart) {
    // With no Period given it becomes 60, and the start drops from 10:00:30 to the full minute
    // 10:00:00. Times may be ISO text, as here, or epoch seconds, as below.
    EXPECT_EQ(routes::cloudwatch::range_of(
                  {{"StartTime", "2024-05-01T10:00:30Z"}, {"EndTime", "2024-05-01T11:00:00Z"}}),
              (Range{kTen, kTen + 3600, 60}));
    // 39312000 seconds are 455 days of 86400, the longest span accepted here.
    EXPECT_EQ(routes::cloudwatch::range_of(
                  {{"StartTime", kTen}, {"EndTime", kTen + 39312000}, {"Period", 86400}}),
              (Range{kTen, kTen + 39312000, 86400}));
    const Refusal window = invalid("Invalid time range or standard period");
    struct Case {
        json input;
        Refusal refusal;
    };
    // The periods fail for different reasons: 90 is no multiple of 60, 0 is not positive, and
    // 86460 is a multiple but exceeds one day. A window must also be longer than zero, and a
    // missing EndTime is reported as an invalid timestamp.
    const Case cases[] = {
        {{{"StartTime", kTen}, {"EndTime", kTen + 3600}, {"Period", 90}}, window},
        {{{"StartTime", kTen}, {"EndTime", kTen + 3600}, {"Period", 0}}, window},
        {{{"StartTime", kTen}, {"EndTime", kTen + 3600}, {"Period", 86460}}, window},
        {{{"StartTime", kTen}, {"EndTime", kTen + 39312060}}, window},
        {{{"StartTime", kTen}, {"EndTime", kTen}}, window},
        {{{"StartTime", kTen}, {"EndTime", kTen + 60}, {"Period", 60.0}}, invalid("Period")},
        {{{"StartTime", kTen}}, invalid("Invalid timestamp")},
    };
    for (const auto& [input, refusal] : cases) {
        EXPECT_EQ(refusal_of([&] { routes::cloudwatch::range_of(input); }), refusal)
            << input.dump();
    }
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
