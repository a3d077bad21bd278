/*
 * Pins the stored forms and the request rules of metric samples: exact id bytes, refusal messages,
 * number bounds, payload round trips and minute rounding. Ids and payloads are compared with
 * literals, so a change in escaping or member order fails here before it can orphan stored rows.
 * Refusals are compared as a whole, with code, message and status together, which also fixes which
 * fault is reported first when a request has several.
 */
#include "services/cloudwatch/metrics/sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch::metrics {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// Covers the code and status that most refusals share; missing parameters have another code and
// are spelled out in the cases.
Refusal invalid(std::string message) { return {"InvalidParameterValue", std::move(message), 400}; }

json dimension(std::string name, std::string value) {
    return {{"Name", std::move(name)}, {"Value", std::move(value)}};
}

// The metric id is the database key and part of every sealing context: these bytes may never
// change, or stored data stops being found and opened.
TEST(MetricIdentity, MetricIdBytesArePinned) {
    struct Case {
        const char* region;
        const char* namespace_;
        std::string name;
        Dimensions dimensions;
        std::string id;
    };
    // The expected ids are literals and not built with the JSON writer, because a change in the
    // writer would then alter both sides and go unnoticed.
    const Case cases[] = {
        {"us-east-1", "App", "Latency", {}, R"(["us-east-1","App","Latency",[]])"},
        {"eu-west-1",
         "App/Web",
         "a\"b\\c",
         {{"Host", "h/1"}, {"Zone", "z"}},
         R"(["eu-west-1","App/Web","a\"b\\c",[["Host","h/1"],["Zone","z"]]])"},
        // Controls escaped, non-ASCII written raw, "/" never escaped.
        {"us-east-1",
         "N",
         "caf\xc3\xa9\n\x01",
         {{"A", ""}},
         "[\"us-east-1\",\"N\",\"caf\xc3\xa9\\n\\u0001\",[[\"A\",\"\"]]]"},
    };
    for (const auto& each : cases) {
        Sample sample;
        sample.region = each.region;
        sample.namespace_ = each.namespace_;
        sample.name = each.name;
        sample.dimensions = each.dimensions;
        EXPECT_EQ(metric_id(sample), each.id);
        // Sets the fields that must stay out of the id and compares again. If one of them slipped
        // in, each unit or minute would become a metric of its own.
        sample.unit = "Count";
        sample.timestamp = 120;
        sample.aggregate = {5, 5, 1, 1};
        EXPECT_EQ(metric_id(sample), each.id) << "unit, time and values are not part of the id";
    }
    EXPECT_EQ(dimensions_json({{"Host", "a"}}), R"([["Host","a"]])");
    // An empty list is still an array, so the dimensions column always holds valid JSON.
    EXPECT_EQ(dimensions_json({}), "[]");
}

// Two requests that differ in dimension order must reach the same row, and the Sample itself must
// hold the sorted list, because metric_id writes the list as it finds it.
TEST(MetricIdentity, DimensionOrderDoesNotMatterAndTheSortedListIsKept) {
    const json zone_first = {{"MetricName", "M"},
                             {"Dimensions", {dimension("Zone", "z1"), dimension("Host", "h1")}}};
    const json host_first = {{"MetricName", "M"},
                             {"Dimensions", {dimension("Host", "h1"), dimension("Zone", "z1")}}};
    const Sample a = identity("us-east-1", "App", zone_first);
    const Sample b = identity("us-east-1", "App", host_first);
    EXPECT_EQ(metric_id(a), metric_id(b));
    EXPECT_EQ(a.dimensions, (Dimensions{{"Host", "h1"}, {"Zone", "z1"}}));
    // Neither request names a unit, so this also covers the default.
    EXPECT_EQ(a.unit, "None");
}

TEST(MetricIdentity, RefusesEachFaultWithItsMessage) {
    json thirty = json::array();
    for (int i = 0; i < 30; ++i) thirty.push_back(dimension("D" + std::to_string(i), "v"));
    json thirty_one = thirty;
    thirty_one.push_back(dimension("D30", "v"));
    // Breaks two rules at once, with 31 entries and D0 repeated under another value. The expected
    // message shows that the duplicate is reported before the count.
    json duplicate_among_31 = thirty;
    duplicate_among_31.push_back(dimension("D0", "w"));
    const json named = {{"MetricName", "M"}};
    // The accepted side of each limit: 255 bytes of namespace, a colon that is not in first place,
    // a non-ASCII metric name and exactly 30 dimensions. The refused neighbours are in the table
    // below.
    EXPECT_NO_THROW(identity("r", std::string(255, 'n'), named));
    EXPECT_NO_THROW(identity("r", "ends:", named));
    EXPECT_NO_THROW(identity("r", "App", {{"MetricName", "caf\xc3\xa9"}}));
    EXPECT_NO_THROW(identity("r", "App", {{"MetricName", "M"}, {"Dimensions", thirty}}));

    struct Case {
        std::string namespace_;
        json member;
        Refusal refusal;
    };
    // Each case has one fault, apart from the 31 dimensions with a repeat. A non-ASCII byte is
    // refused in a namespace and in a dimension value, although a metric name may hold one. Unit
    // as JSON null counts as a missing parameter, not as the default "None".
    const Case cases[] = {
        {std::string(256, 'n'), named, invalid("Invalid Namespace")},
        {":App", named, invalid("Invalid Namespace")},
        {"A\tpp", named, invalid("Invalid Namespace")},
        {"caf\xc3\xa9", named, invalid("Invalid Namespace")},
        {"App",
         json::object(),
         {"MissingParameter", "The request must contain the parameter MetricName", 400}},
        {"App", {{"MetricName", ""}}, invalid("Invalid MetricName")},
        {"App", {{"MetricName", "M"}, {"Dimensions", "Host"}}, invalid("Dimensions")},
        {"App",
         {{"MetricName", "M"}, {"Dimensions", {dimension("H", std::string(1025, 'v'))}}},
         invalid("Invalid Value")},
        {"App",
         {{"MetricName", "M"}, {"Dimensions", {dimension("H", "a"), dimension("H", "b")}}},
         invalid("Invalid or duplicate dimension")},
        {"App",
         {{"MetricName", "M"}, {"Dimensions", {dimension("H", "caf\xc3\xa9")}}},
         invalid("Invalid or duplicate dimension")},
        {"App",
         {{"MetricName", "M"}, {"Dimensions", {dimension(":H", "a")}}},
         invalid("Invalid or duplicate dimension")},
        {"App",
         {{"MetricName", "M"}, {"Dimensions", thirty_one}},
         invalid("At most 30 dimensions")},
        {"App",
         {{"MetricName", "M"}, {"Dimensions", duplicate_among_31}},
         invalid("Invalid or duplicate dimension")},
        {"App",
         {{"MetricName", "M"}, {"Unit", nullptr}},
         {"MissingParameter", "The request must contain the parameter Unit", 400}},
        {"App", {{"MetricName", "M"}, {"Unit", "count"}}, invalid("Unsupported unit")},
    };
    for (const auto& [namespace_, member, refusal] : cases) {
        // Identity runs inside the lambda so that its exception can be turned into a value and
        // compared; the region is not checked and can be anything.
        EXPECT_EQ(refusal_of([&] { identity("r", namespace_, member); }), refusal)
            << namespace_ << " " << member.dump();
    }
}

TEST(MetricIdentity, NumbersAreFiniteUpToTwoToThe360) {
    EXPECT_EQ(number(json(1e108)), 1e108);
    // The bound itself is accepted, because number() refuses only what is greater. It lies between
    // 1e108 and 1e109, which is why those two serve as the near values on either side.
    EXPECT_EQ(number(json(std::ldexp(1.0, 360))), std::ldexp(1.0, 360));
    EXPECT_EQ(number(json(-7)), -7);
    EXPECT_EQ(number(json(1e-300)), 1e-300);
    // Both signs are tried because the limit is on the magnitude.
    for (const json& value : {json(1e109), json(-1e109)}) {
        EXPECT_EQ(refusal_of([&] { number(value); }),
                  invalid("Metric value outside supported range"));
    }
    // A numeric string is not converted: "5" is refused just like null or an array.
    for (const json& value : {json("5"), json(nullptr), json::array({1})}) {
        EXPECT_EQ(refusal_of([&] { number(value); }), invalid("Metric values must be numeric"));
    }
}

TEST(MetricIdentity, PayloadRoundTripsAndMinutesRoundDown) {
    // 0.1 + 0.2 is 0.30000000000000004 and needs 17 significant digits, so a writer with fewer
    // would fail the exact comparison. The tiny and the large value exercise the exponent form.
    const Aggregate aggregate{3, 0.1 + 0.2, -1e-300, 1e108};
    EXPECT_EQ(read_payload(payload(aggregate)), aggregate);
    EXPECT_EQ(payload({2, 4, 1, 3}), R"({"count":2,"sum":4,"min":1,"max":3})");
    // Other member order, an extra member and surrounding spaces are all accepted on reading,
    // although payload() writes none of them.
    EXPECT_EQ(read_payload(R"( {"max":3,"min":1,"extra":true,"sum":4,"count":2} )"),
              (Aggregate{2, 4, 1, 3}));
    EXPECT_THROW(read_payload(R"({"count":2,"sum":4,"min":1})"), std::runtime_error);
    // Text after the closing brace makes the whole payload unreadable; it is not ignored.
    EXPECT_THROW(read_payload(R"({"count":2,"sum":4,"min":1,"max":3} x)"), std::runtime_error);
    EXPECT_EQ(minute_of(119), 60);
    EXPECT_EQ(minute_of(120), 120);
    // Plain integer division would round -1 to 0, the minute after it. A time already on a minute,
    // such as 120 or -60, stays put.
    EXPECT_EQ(minute_of(-1), -60);
    EXPECT_EQ(minute_of(-60), -60);
    EXPECT_EQ(bucket_purpose("[\"r\"]", "Count", -60), "[\"r\"]|Count|-60");
}

// Average is derived as sum over count, here 14 / 3. Statistic names are matched exactly, so
// "average" in lower case is refused, as are percentiles and the empty name.
TEST(MetricIdentity, StatisticsOfAnAggregate) {
    const Aggregate aggregate{3, 14, 1, 10};
    EXPECT_EQ(aggregate.statistic("SampleCount"), 3);
    EXPECT_EQ(aggregate.statistic("Sum"), 14);
    EXPECT_EQ(aggregate.statistic("Minimum"), 1);
    EXPECT_EQ(aggregate.statistic("Maximum"), 10);
    EXPECT_DOUBLE_EQ(aggregate.statistic("Average"), 14.0 / 3);
    for (const char* name : {"p99", "average", ""}) {
        EXPECT_EQ(refusal_of([&] { aggregate.statistic(name); }), invalid("Unsupported statistic"));
    }
}

}  // namespace
}  // namespace quoravin::services::cloudwatch::metrics
