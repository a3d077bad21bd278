/*
 * Tests the dashboard check at two levels. The DashboardBody tests call the validator directly on
 * parsed JSON, where one widget per body makes the message easy to pin down. The DashboardApi
 * tests send whole requests through a bench, so decoding, validation and storage work together,
 * and they compare the bench's document before and after to show that refused input leaves no
 * trace.
 */
#include "services/cloudwatch/dashboards/validation.hpp"

#include <gtest/gtest.h>

#include "test_support/monitoring_bench.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch::dashboards {
namespace {

using nlohmann::json;
using test_support::MonitoringBench;
using test_support::Refusal;
using test_support::refusal_of;
using test_support::refused_value;

// The message of a body holding this one widget, or "" when it passes.
std::string message_of(const json& widget) {
    // The widget is the only one in its body, so there can be at most one message, and its path
    // has to be index 0.
    const json messages = validate_dashboard({{"widgets", {widget}}});
    if (messages.empty()) return "";
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["DataPath"], "/widgets/0");
    return messages[0]["Message"];
}

// Supplies a valid region so that a case fails for its series or its extra properties alone. Extra
// members are merged last and would replace region or metrics if they named them.
json metric_widget(json series, json extra = json::object()) {
    json properties = {{"region", "us-east-1"}, {"metrics", std::move(series)}};
    properties.update(extra);
    return {{"type", "metric"}, {"properties", std::move(properties)}};
}

TEST(DashboardBody, EachWidgetGetsTheMessageOfItsLastFailedCheck) {
    const json text = {{"type", "text"}, {"properties", {{"markdown", "# hi"}}}};
    // Takes the widget by value, so the shared text widget stays unchanged from row to row. The
    // merge is at the top level: it adds layout members beside type and properties.
    const auto with = [](json widget, const json& extra) {
        widget.update(extra);
        return widget;
    };
    // A complete series of namespace, name and one dimension pair, used wherever a row needs one
    // that passes.
    const json series = {"App", "Latency", "Host", "a"};
    // The rows fix the order of checks as well as the messages. Width 30 fails the layout range
    // and the grid, and the grid message wins; y -1 without markdown reports the markdown, and
    // with it the layout. An x of 19 with the default width of 6 ends at 25. Explicit json::array
    // calls wrap the two-string series because plain braces would turn such a pair into an object
    // member. The same bad namespace is reported when a region is given, but gives way to the
    // region message when none is.
    const struct {
        json widget;
        const char* message;
    } cases[] = {
        {text, ""},
        {with(text, {{"x", 18}, {"width", 6}, {"y", 100000}, {"height", 1000}}), ""},
        {with(text, {{"x", 20}, {"width", 6}}), "Widget extends beyond the 24-column grid"},
        {with(text, {{"width", 30}}), "Widget extends beyond the 24-column grid"},
        {with(text, {{"x", 19}}), "Widget extends beyond the 24-column grid"},
        {with(text, {{"x", -1}}), "Invalid layout property x"},
        {with(text, {{"height", 1.5}}), "Invalid layout property height"},
        {with(text, {{"x", std::numeric_limits<std::int64_t>::max()},
                     {"width", std::numeric_limits<std::int64_t>::max()}}),
         "Widget extends beyond the 24-column grid"},
        {{{"type", "text"}, {"y", -1}}, "Text widgets require markdown"},
        {{{"type", "text"}, {"y", -1}, {"properties", {{"markdown", "m"}}}},
         "Invalid layout property y"},
        {{{"type", "log"}}, "Supported widget types: metric, text, alarm"},
        {{{"properties", {{"markdown", "m"}}}}, "Supported widget types: metric, text, alarm"},
        {{{"type", "alarm"},
          {"properties", {{"alarms", {"arn:aws:cloudwatch:us-east-1:1:alarm:a"}}}}},
         ""},
        {{{"type", "alarm"}, {"properties", {{"alarms", {"arn:aws:sns:us-east-1:1:t"}}}}},
         "Alarm widgets require alarm ARNs"},
        {{{"type", "alarm"}, {"properties", {{"alarms", json::array()}}}},
         "Alarm widgets require alarm ARNs"},
        {metric_widget({series, {".", ".", "Host", "b"}}), ""},
        {metric_widget({{".", ".", "Host", "b"}}), "Shorthand has no previous field"},
        {metric_widget({{"App", "Latency", {{"color", "#f00"}}}}),
         "Unsupported per-series properties"},
        {metric_widget({{"App", "Latency", {{"stat", "Sum"}}, "Host"}}),
         "Unsupported per-series properties"},
        {metric_widget({{"App", "Latency", {{"stat", "p99"}}}}), "Unsupported series statistic"},
        {metric_widget({{"App", "Latency", {{"period", 90}}}}), "Invalid series period"},
        {metric_widget({{"App", "Latency", {{"region", ""}}}}), "Invalid series region"},
        // The last check replaces the member's message: a number is no direct series either.
        {metric_widget({{"App", "Latency", 5}}),
         "Only direct metric series are supported; expressions are unsupported"},
        {metric_widget({{"App", "Latency", "Host"}, {"bad ns\x01", "M"}}),
         "Metric series require namespace/name and dimension pairs"},
        {metric_widget(json::array({json::array({"bad\x01", "Latency"})})), "Invalid Namespace"},
        {{{"type", "metric"},
          {"properties", {{"metrics", json::array({json::array({"bad\x01", "Latency"})})}}}},
         "Metric widgets require region"},
        {metric_widget({series}, {{"view", "pie"}}),
         "Supported metric views: timeSeries, singleValue"},
        {metric_widget({series}, {{"stat", 1}}), "Unsupported statistic"},
        {metric_widget({series}, {{"period", 90}}), "Period must be a multiple of 60"},
        {metric_widget(json::array()),
         "Only direct metric series are supported; expressions are unsupported"},
        {metric_widget("App"),
         "Only direct metric series are supported; expressions are unsupported"},
        {{{"type", "metric"}, {"properties", {{"region", "us-east-1"}}}},
         "Only direct metric series are supported; expressions are unsupported"},
        {metric_widget({{{"expression", "SUM(METRICS())"}}}),
         "Only direct metric series are supported; expressions are unsupported"},
        {metric_widget({"App"}),
         "Only direct metric series are supported; expressions are unsupported"},
    };
    for (const auto& [widget, message] : cases) {
        EXPECT_EQ(message_of(widget), message) << widget.dump();
    }
}

TEST(DashboardBody, RefusesABodyWithoutAWidgetListOrWithTooManyWidgets) {
    const json text = {{"type", "text"}, {"properties", {{"markdown", "m"}}}};
    EXPECT_EQ(refusal_of([] { validate_dashboard(json::object()); }),
              refused_value("Dashboard requires a widgets array"));
    // A body that is itself a list gets the same refusal as an object without the member.
    EXPECT_EQ(refusal_of([] { validate_dashboard(json::array()); }),
              refused_value("Dashboard requires a widgets array"));
    EXPECT_EQ(refusal_of([&] {
                  // One widget above the limit of 500. Each is valid by itself, so only their
                  // number can be at fault.
                  validate_dashboard({{"widgets", std::vector<json>(501, text)}});
              }),
              refused_value("At most 500 widgets"));
    // The empty object in the middle has no type and fails; its neighbours pass and add no entry,
    // yet the path still counts the first one and reads 1.
    const json messages = validate_dashboard({{"widgets", {text, json::object(), text}}});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["DataPath"], "/widgets/1");
}

// Each test gets its own bench, so the dashboards of one test do not count towards the quota in
// another.
class DashboardApi : public ::testing::Test {
  protected:
    // The default for extra is a null value, and merging that into an object would throw, hence
    // the test for an object first.
    json put(const std::string& name, const std::string& body, const json& extra = {}) {
        json input = {{"DashboardName", name}, {"DashboardBody", body}};
        if (extra.is_object()) input.update(extra);
        return bench_.call("PutDashboard", input);
    }
    const std::string text_body_ = R"({"widgets":[{"type":"text","properties":{"markdown":"m"}}]})";
    MonitoringBench bench_;
};

TEST_F(DashboardApi, StoresValidBodiesByteForByteAndNothingElse) {
    // The odd spacing and the non-ASCII letter are the point: parsing and writing the body out
    // again would drop the spaces, so an equal reply shows that the text itself was stored.
    const std::string body =
        "{ \"widgets\" : [ {\"type\":\"text\", \"properties\":{\"markdown\":\"é\"}} ] }";
    EXPECT_EQ(put("main", body), json::parse(R"({"DashboardValidationMessages":[]})"));
    // The ARN has an empty region between its colons, as dashboards belong to the account and not
    // to a region. The reply is compared whole, so an extra field would fail too.
    EXPECT_EQ(bench_.call("GetDashboard", {{"DashboardName", "main"}}),
              (json{{"DashboardName", "main"},
                    {"DashboardArn", "arn:aws:cloudwatch::123456789012:dashboard/main"},
                    {"DashboardBody", body}}));
    // Taken after the one good put and compared after all the failing ones, so it must stay
    // between them.
    const json before = bench_.document();
    // The JSON is 14 bytes long, so the padding brings the body to exactly 1048576 bytes. This is
    // the largest accepted size, and the refused row adds a single space.
    const std::string padded = R"({"widgets":[]})" + std::string(1048576 - 14, ' ');
    // The 200 nested lists are well-formed, yet they are refused with the same message as the
    // broken "{", so nesting is bounded below that depth. The "{}" row parses and is refused one
    // step later, by the validator. In the last row the body is valid and the tag alone is at
    // fault.
    const struct {
        json input;
        Refusal refusal;
    } cases[] = {
        {{{"DashboardName", "a b"}, {"DashboardBody", text_body_}},
         refused_value("Invalid DashboardName")},
        {{{"DashboardName", ""}, {"DashboardBody", text_body_}},
         refused_value("Invalid DashboardName")},
        {{{"DashboardName", "x"}},
         {"MissingParameter", "The request must contain the parameter DashboardBody", 400}},
        {{{"DashboardName", "x"}, {"DashboardBody", padded + " "}},
         refused_value("DashboardBody exceeds 1 MiB")},
        {{{"DashboardName", "x"}, {"DashboardBody", "{"}},
         refused_value("DashboardBody must be JSON")},
        {{{"DashboardName", "x"}, {"DashboardBody", std::string(200, '[') + std::string(200, ']')}},
         refused_value("DashboardBody must be JSON")},
        {{{"DashboardName", "x"}, {"DashboardBody", "{}"}},
         refused_value("Dashboard requires a widgets array")},
        {{{"DashboardName", "x"},
          {"DashboardBody", text_body_},
          {"Tags", {{{"Key", "aws:a"}, {"Value", ""}}}}},
         refused_value("Invalid/duplicate tag")},
    };
    for (const auto& [input, refusal] : cases) {
        EXPECT_EQ(refusal_of([&] { bench_.call("PutDashboard", input); }), refusal)
            << input.dump().substr(0, 80);
    }
    // A body with messages is answered with them, and not stored.
    const json reply =
        put("x", R"({"widgets":[{"type":"text","x":20,"width":6,"properties":{"markdown":"m"}}]})");
    EXPECT_EQ(reply, json::parse(R"({"DashboardValidationMessages":[{"DataPath":"/widgets/0",
        "Message":"Widget extends beyond the 24-column grid"}]})"));
    // Covers both kinds of failure above: requests that were refused, and the one answered with
    // messages.
    EXPECT_EQ(bench_.document(), before);
    // Passes at exactly the size limit, and shows that an empty widget list is valid.
    EXPECT_EQ(put("big", padded), json::parse(R"({"DashboardValidationMessages":[]})"));
    // The name "x" was used only in puts that failed, so looking it up must find nothing.
    EXPECT_EQ(refusal_of([&] {
                  bench_.call("GetDashboard", {{"DashboardName", "x"}});
              }),
              (Refusal{"DashboardNotFoundError", "Dashboard does not exist", 400}));
}

TEST_F(DashboardApi, HoldsAHundredDashboardsListsThemByNameAndDeletes) {
    // Names run from d100 to d199. Starting at 100 gives every number three digits, so sorting by
    // name and by number agree.
    for (int i = 0; i < 100; ++i) put("d" + std::to_string(100 + i), text_body_);
    // The name is new and would be the 101st, which the quota refuses.
    EXPECT_EQ(refusal_of([&] { put("e", text_body_); }),
              (Refusal{"LimitExceeded", "Local dashboard quota is 100", 400}));
    put("d100", text_body_);  // replacing one is allowed
    // An alarm in the same bench, and in another region, must not show up in the dashboard counts
    // below.
    bench_.call("PutMetricAlarm", MonitoringBench::alarm_input("a"), "us-west-2");
    const json listed = bench_.call("ListDashboards", {{"DashboardNamePrefix", "d19"}});
    // The prefix d19 matches d190 to d199, ten names, with the lowest first.
    ASSERT_EQ(listed["DashboardEntries"].size(), 10u);
    // Compares the whole entry, so neither the body nor the internal tags may appear in a listing.
    // The clock has not been moved by this test, so LastModified equals the bench's present time.
    EXPECT_EQ(listed["DashboardEntries"][0],
              (json{{"DashboardName", "d190"},
                    {"DashboardArn", "arn:aws:cloudwatch::123456789012:dashboard/d190"},
                    {"LastModified", bench_.now()},
                    {"Size", text_body_.size()}}));
    // A prefix that is a number matches nothing and is not refused, although most names contain a
    // 1.
    EXPECT_TRUE(
        bench_.call("ListDashboards", {{"DashboardNamePrefix", 1}})["DashboardEntries"].empty());
    // An empty list of names is refused, unlike a name that is not stored, which the next call
    // passes over in silence.
    EXPECT_EQ(refusal_of([&] {
                  bench_.call("DeleteDashboards", {{"DashboardNames", json::array()}});
              }),
              refused_value("DashboardNames"));
    // Only d100 exists, so one of the 100 goes and 99 remain, all returned without asking for a
    // further page.
    bench_.call("DeleteDashboards", {{"DashboardNames", {"d100", "nothing"}}});
    EXPECT_EQ(bench_.call("ListDashboards", json::object())["DashboardEntries"].size(), 99u);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch::dashboards
