/*
 * Tests the path, typing and placement rules together through read_query, with small parameter
 * lists and the trees or refusals expected from them. Successful cases compare whole trees, so
 * stray members or missing padding show up as well as wrong values. The last test spends the slot
 * budget and also puts a bound on the time taken.
 */
#include "routes/cloudwatch/wire/query_tree.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::cloudwatch::wire {
namespace {

using nlohmann::json;
using test_support::refusal_of;

// Puts an Action in front, since read_query refuses parameters without one; the operation itself
// is dropped.
json input_of(const models::request::Pairs& pairs) {
    models::request::Pairs all{{"Action", "PutMetricData"}};
    all.insert(all.end(), pairs.begin(), pairs.end());
    return read_query(all).second;
}

TEST(CloudWatchQueryTree, TypesValuesByTheMemberTheyLandIn) {
    struct Case {
        std::string name;
        std::string value;
        json expected;
    };
    // In the expected values, a braced list made up of pairs that start with a string reads as an
    // object, and other lists read as arrays. The long Period is one above the largest signed
    // 64-bit integer, so it stays text.
    const Case cases[] = {
        {"MetricData.member.1.Value", "1.5", {{"MetricData", {{{"Value", 1.5}}}}}},
        {"MetricData.member.1.Dimensions.member.1.Value", "1.5",
         {{"MetricData", {{{"Dimensions", {{{"Value", "1.5"}}}}}}}}},
        {"Period", "60", {{"Period", 60}}},
        {"Period", "60.0", {{"Period", "60.0"}}},
        {"Period", "+7", {{"Period", 7}}},
        {"Period", "9223372036854775808", {{"Period", "9223372036854775808"}}},
        {"MetricData.member.1.Value", "NaN", {{"MetricData", {{{"Value", nullptr}}}}}},
        {"MetricData.member.1.Value", "-Infinity", {{"MetricData", {{{"Value", nullptr}}}}}},
        {"MetricData.member.1.Value", "1e400", {{"MetricData", {{{"Value", nullptr}}}}}},
        {"MetricData.member.1.Value", "1e", {{"MetricData", {{{"Value", "1e"}}}}}},
        {"MetricData.member.1.Value", ".5", {{"MetricData", {{{"Value", 0.5}}}}}},
        {"MetricData.member.1.Values.member.2", "3",
         {{"MetricData", {{{"Values", {nullptr, 3.0}}}}}}},
        {"ActionsEnabled", "true", {{"ActionsEnabled", true}}},
        {"ActionsEnabled", "True", {{"ActionsEnabled", "True"}}},
        {"Tags.member.1.Value", "5", {{"Tags", {{{"Value", "5"}}}}}},
        {"AlarmNames.member.2", "b", {{"AlarmNames", {nullptr, "b"}}}},
        {"Namespace", "App", {{"Namespace", "App"}}},
        {"Custom.entry.1", "x", {{"Custom", {{"entry", {"x"}}}}}},
    };
    for (const auto& c : cases) {
        const auto input = input_of({{c.name, c.value}});
        EXPECT_EQ(input, c.expected) << c.name << "=" << c.value;
        // json equality ignores the difference between 3 and 3.0; the dumps must match too, which
        // settles integer against floating-point.
        EXPECT_EQ(input.dump(), c.expected.dump()) << c.name << "=" << c.value;
    }
}

TEST(CloudWatchQueryTree, ReadsActionFirstAndSkipsVersion) {
    // Version stands before the Action to show that position does not matter, and the second
    // Action is neither chosen nor placed in the input.
    const auto [operation, input] = read_query(
        {{"Version", "anything"}, {"Action", "ListMetrics"}, {"Action", "Other"}});
    EXPECT_EQ(operation, "ListMetrics");
    EXPECT_EQ(input, json::object());
    // Placement errors come after the missing Action.
    EXPECT_EQ(refusal_of([] { read_query({{"A.0", "x"}}); }).message,
              "The request must contain the parameter Action");
}

TEST(CloudWatchQueryTree, RefusesIndexesShapesAndDuplicates) {
    struct Case {
        models::request::Pairs pairs;
        std::string message;
    };
    // 100801 is the first index past the limit, and the long row of nines checks that an oversized
    // index does not wrap round to a valid one. The two Namespace cases with "Namespace.x" differ
    // in order alone: a text node cannot be entered, while an existing object cannot be
    // overwritten.
    const Case cases[] = {
        {{{"AlarmNames.member.0", "a"}}, "Query list index"},
        {{{"AlarmNames.member.100801", "a"}}, "Query list index"},
        {{{"AlarmNames.member.99999999999999999999999", "a"}}, "Query list index"},
        {{{"Namespace", "a"}, {"Namespace.x", "b"}}, "Query shape conflict"},
        {{{"Namespace.x", "a"}, {"Namespace", "b"}}, "Duplicate Query parameter"},
        {{{"A.1", "a"}, {"A.x", "b"}}, "Query shape conflict"},
        {{{"Namespace", "a"}, {"Namespace", "b"}}, "Duplicate Query parameter"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { input_of(c.pairs); }).message, c.message) << c.pairs[0].first;
    }
    // A null (a non-finite number) may be given again.
    EXPECT_EQ(input_of({{"MetricData.1.Value", "nan"}, {"MetricData.1.Value", "2"}}),
              json({{"MetricData", {{{"Value", 2.0}}}}}));
}

TEST(CloudWatchQueryTree, BoundsTheListSlotsOfOneRequest) {
    // The largest index allowed, given alone: it creates 100800 slots, the first 100799 of them
    // null padding.
    const auto index = input_of({{"AlarmNames.member.100800", "z"}});
    ASSERT_EQ(index["AlarmNames"].size(), 100800u);
    EXPECT_TRUE(index["AlarmNames"][100798].is_null());
    EXPECT_EQ(index["AlarmNames"][100799], "z");
    // Forty thousand parameters each at the last index stop once the budget is spent.
    models::request::Pairs many;
    // Each name starts a list of its own and costs 100800 slots. Ten fit, using 1008000 of
    // 1048576; the eleventh finds 40576 left and is refused.
    for (int i = 0; i < 40000; ++i) many.emplace_back("L" + std::to_string(i) + ".100800", "x");
    // Started after the parameters are built, so their construction is not timed.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal_of([&] { input_of(many); }).message, "Query list index");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quoravin::routes::cloudwatch::wire
