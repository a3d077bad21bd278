/*
 * Exercises metric filters at two levels: the pattern and number functions called directly, and
 * the whole path through a Logs service. In the second, a fixture puts a filter on the group
 * "/app", ingests events at chosen timestamps, drains the queued work items into a separate
 * in-memory metric store and reads back one minute at a time. Ingestion alone does not change that
 * store, so a test has to drain before it queries. Time comes from a manual clock, which decides
 * when a minute may close and how old an event is.
 */
#include "services/logs/metric_filters.hpp"

#include <gtest/gtest.h>

#include "routes/logs/requests.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/logs.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::logs {
namespace {
namespace metric_filter_cases {

using nlohmann::json;

// 2025-06-15T15:06:00Z, a minute start.
constexpr std::int64_t t0_ms = 1'749'999'960'000;
// The division is exact. Events and the clock take milliseconds, while the store's queries take
// seconds, so tests use t0_ms to write and t0_s to read.
constexpr std::int64_t t0_s = t0_ms / 1000;

// "Code: message" of a refusal; empty for a call that passed.
using test_support::outcome_line;

// A pattern without selectors, such as "ERROR", yields an empty map on a match and no value on a
// mismatch; callers must tell the two apart.
TEST(MetricPatterns, ExtractNamedValuesFromMatchingMessages) {
    struct Case {
        std::string pattern;
        std::string message;
        std::optional<metric_filters::Extracted> values;
    };
    // The space rows show that a literal ending in "*" matches by prefix (404 passes "4*", 500
    // does not), that a message with two fields fails a pattern of three, and that quotes are
    // stripped from a field while square brackets stay in it. The JSON rows show that a null
    // member is extracted, an array is left out, and a bare 7 appears under "$".
    const std::vector<Case> cases{
        {"[ip, user, status = 4*]", "10.0.0.1 alice 404",
         metric_filters::Extracted{{"$ip", "10.0.0.1"}, {"$status", "404"}, {"$user", "alice"}}},
        {"[ip, user, status = 4*]", "10.0.0.1 alice 500", std::nullopt},
        {"[ip, user, status = 4*]", "10.0.0.1 alice", std::nullopt},
        {"[a, b]", "x \"hello world\"", metric_filters::Extracted{{"$a", "x"}, {"$b", "hello world"}}},
        {"[a, b]", "[a b] y", metric_filters::Extracted{{"$a", "[a b]"}, {"$b", "y"}}},
        {"[a = *]", "anything", metric_filters::Extracted{{"$a", "anything"}}},
        {"[a = \"GET\"]", "GET", metric_filters::Extracted{{"$a", "GET"}}},
        {"ERROR", "not json ERROR", metric_filters::Extracted{}},
        {"{ $.a.b = 1 }", R"({"a":{"b":1,"c":[1]},"d":null})",
         metric_filters::Extracted{{"$.a.b", 1}, {"$.d", nullptr}}},
        {"", "7", metric_filters::Extracted{{"$", 7}}},
        {"ERROR", "INFO", std::nullopt},
    };
    for (const auto& each : cases) {
        // Comparing the optionals themselves keeps "matched with nothing extracted" distinct from
        // "did not match".
        EXPECT_EQ(metric_filters::Pattern::parse(each.pattern).extract(each.message), each.values)
            << each.pattern << " / " << each.message;
    }
}

TEST(MetricPatterns, RefuseFieldsAndLiteralsOutsideTheLanguage) {
    std::string many = "[";
    // Builds "[f0,f1,...,f100]", 101 fields. The names are distinct, so the refusal comes from the
    // number of fields and not from the duplicate-name rule that "[a, a]" meets.
    for (int i = 0; i < 101; ++i) many += (i ? ",f" : "f") + std::to_string(i);
    many += "]";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[a, a]", "UnsupportedOperationException: Space patterns support [field, field = literal*] only"},
        {"[1a]", "UnsupportedOperationException: Space patterns support [field, field = literal*] only"},
        {"[a = ]", "UnsupportedOperationException: Only literal or trailing-prefix wildcards are supported"},
        {"[a = x*y]", "UnsupportedOperationException: Only literal or trailing-prefix wildcards are supported"},
        {"[a = x**]", "UnsupportedOperationException: Only literal or trailing-prefix wildcards are supported"},
        {many, "InvalidParameterException: Invalid space pattern"},
    };
    // The message is compared along with the code because field errors and literal errors share
    // one code and differ only in their text.
    for (const auto& [pattern, message] : cases) {
        EXPECT_EQ(outcome_line([&] { metric_filters::Pattern::parse(pattern); }), message) << pattern;
    }
    // Not bracketed both ends: a filter pattern, whose grammar "[a" is not.
    EXPECT_EQ(outcome_line([&] { metric_filters::Pattern::parse("[a"); }),
              "UnsupportedOperationException: Unsupported filter pattern grammar");
}

TEST(MetricPatterns, NumbersAreFiniteDecimalsWithinTwoToThe360) {
    // Both JSON numbers and texts are tried. "1e400" is beyond the range of a double and is
    // refused, while "1e-400" is merely too small to represent and still counts as a number.
    // Spaces around the digits, a double sign and the JSON values true and null are refused.
    const std::vector<std::pair<json, bool>> cases{
        {"2.5", true}, {"-3", true}, {"+4", true}, {"1e3", true}, {5, true},
        {"1e400", false}, {"1e-400", true}, {"-1e-400", true}, {"NaN", false}, {"inf", false}, {"", false}, {" 1", false},
        {"1 ", false}, {"+-1", false}, {"x", false}, {true, false}, {nullptr, false},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(metric_filters::numeric(value), expected) << value.dump();
    }
}

// Gives each test a fresh service, store and clock, with the group "/app" and its stream "s"
// already created, so that a test only has to add its filter and events.
class MetricFilters : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the first request, so that the group and stream created next already run with
        // the sequential ids.
        service->with_ids(std::make_shared<ids::SequentialIds>());
        call("CreateLogGroup", {{"logGroupName", "/app"}});
        call("CreateLogStream", {{"logGroupName", "/app"}, {"logStreamName", "s"}});
    }
    // Sends the request in us-east-1 and lets an AwsError pass to the caller. A test that needs
    // another region has to call the service directly.
    json call(const std::string& operation, json body) {
        return service->request("us-east-1", routes::logs::request_of(operation, std::move(body)));
    }
    // Runs a call that is expected to fail and also checks that the service's stored size is the
    // same afterwards, so a refusal that leaves a partial write behind fails the test. The body is
    // moved into the call, which is why the check reports the operation name only.
    std::string refusal(const std::string& operation, json body) {
        const auto before = service->stored_bytes();
        const auto outcome = outcome_line([&] { call(operation, std::move(body)); });
        EXPECT_EQ(service->stored_bytes(), before) << operation;
        return outcome;
    }
    json filter(json transformation, const std::string& pattern = "ERROR",
                const std::string& name = "errs") {
        return {{"logGroupName", "/app"},
                {"filterName", name},
                {"filterPattern", pattern},
                {"metricTransformations", {std::move(transformation)}}};
    }
    // Builds a transformation that adds 1 per matching event. Members of `more` replace those of
    // the same name or are added: {"metricValue": "$n"} swaps the constant for a selector, and
    // {"defaultValue": 0} adds a member.
    static json counting(json more = json::object()) {
        json transformation = {
            {"metricNamespace", "App"}, {"metricName", "Errors"}, {"metricValue", "1"}};
        for (auto& [name, value] : more.items()) transformation[name] = value;
        return transformation;
    }
    // Sends the events as one batch in the order given; tests list them oldest first.
    void put(std::vector<std::pair<std::int64_t, std::string>> events) {
        json list = json::array();
        for (auto& [at, message] : events) list.push_back({{"timestamp", at}, {"message", message}});
        call("PutLogEvents", {{"logGroupName", "/app"}, {"logStreamName", "s"}, {"logEvents", list}});
    }
    // Sum and count of the metric in the minute starting at `minute_s`.
    std::pair<double, double> stored(std::int64_t minute_s, const std::string& name = "Errors",
                                     cloudwatch::metrics::Dimensions dimensions = {}) {
        // The series is identified by region, namespace, name and the exact dimensions, so a
        // metric stored with dimensions has to be asked for with the same ones.
        cloudwatch::metrics::Sample identity;
        identity.region = "us-east-1";
        identity.namespace_ = "App";
        identity.name = name;
        identity.dimensions = std::move(dimensions);
        const auto periods =
            store->query(identity, minute_s, minute_s + 60, 60, std::nullopt, minute_s + 600);
        // No data reads as {0, 0}. A minute closed with a default of 0 reads as {0, 1}, so the
        // count is what separates the two.
        if (periods.empty()) return {0, 0};
        return {periods[0].aggregate.sum, periods[0].aggregate.count};
    }
    // Minimum and maximum of the metric "Errors" in the minute starting at `minute_s`.
    std::pair<double, double> extremes(std::int64_t minute_s,
                                       cloudwatch::metrics::Dimensions dimensions = {}) {
        cloudwatch::metrics::Sample identity;
        identity.region = "us-east-1";
        identity.namespace_ = "App";
        identity.name = "Errors";
        identity.dimensions = std::move(dimensions);
        const auto periods =
            store->query(identity, minute_s, minute_s + 60, 60, std::nullopt, minute_s + 600);
        // Here {0, 0} could also come from samples that are all zero, so this helper suits only
        // minutes known to hold other values.
        if (periods.empty()) return {0, 0};
        return {periods[0].aggregate.min, periods[0].aggregate.max};
    }
    void at(std::int64_t ms) { clock->set(clock::WallTime{std::chrono::milliseconds(ms)}); }

    // Declared before the service because members are initialised in declaration order and the
    // service is built from this clock. It starts five seconds into the minute t0, so events of
    // the first seconds lie in the past and that minute is still open.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::milliseconds(t0_ms + 5'000)});
    std::unique_ptr<CloudWatchLogs> service = std::make_unique<CloudWatchLogs>("000000000000", clock);
    std::unique_ptr<cloudwatch::metrics::MetricStore> store =
        cloudwatch::metrics::MetricStore::memory("000000000000");
};

TEST_F(MetricFilters, RefusesBadFiltersWithTheirErrorAndStoresNothing) {
    call("CreateLogGroup", {{"logGroupName", "/ia"}, {"logGroupClass", "INFREQUENT_ACCESS"}});
    // Overrides top-level members of a valid request, whereas counting() overrides members inside
    // the transformation. Each row therefore departs from an acceptable filter in the point its
    // message names.
    auto body = [&](json changes) {
        auto out = filter(counting());
        for (auto& [name, value] : changes.items()) out[name] = value;
        return out;
    };
    const std::vector<std::pair<json, std::string>> cases{
        {body({{"logGroupName", "/none"}}),
         "ResourceNotFoundException: Log resource does not exist in this region"},
        {body({{"logGroupName", "/ia"}}),
         "InvalidParameterException: Metric filters require STANDARD log groups"},
        {body({{"filterName", "a:b"}}), "InvalidParameterException: filterName"},
        {body({{"filterPattern", "[a = x*y]"}}),
         "UnsupportedOperationException: Only literal or trailing-prefix wildcards are supported"},
        {body({{"emitSystemFieldDimensions", false}}),
         "UnsupportedOperationException: Transformed/system log options are not supported"},
        {body({{"metricTransformations", {counting(), counting()}}}),
         "InvalidParameterException: Exactly one metric transformation is supported"},
        {filter(counting({{"metricNamespace", "AWS/Logs"}})),
         "InvalidParameterException: metricNamespace"},
        {filter(counting({{"metricValue", "1e400"}})),
         "InvalidParameterException: metricValue must be a numeric constant or field selector"},
        {filter(counting({{"metricValue", ""}})),
         "InvalidParameterException: metricValue must be a numeric constant or field selector"},
        {filter(counting({{"metricValue", "$.a"}}), "[a, b]"),
         "InvalidParameterException: Unknown space-delimited field selector"},
        {filter(counting({{"metricValue", "$a"}}), "{ $.a = 1 }"),
         "InvalidParameterException: JSON selectors require $.field"},
        {filter(counting({{"metricValue", "$.a[0]"}}), "{ $.a = 1 }"),
         "InvalidParameterException: JSON selectors require $.field"},
        {filter(counting({{"dimensions", {{"a", "$a"}, {"b", "$b"}, {"c", "$c"}, {"d", "$d"}}}}),
                "[a, b, c, d]"),
         "InvalidParameterException: At most three metric dimensions"},
        {filter(counting({{"dimensions", {{"a", 1}}}}), "[a]"),
         "InvalidParameterException: Dimension selectors must be strings"},
        {filter(counting({{"defaultValue", 0}, {"dimensions", {{"a", "$a"}}}}), "[a]"),
         "InvalidParameterException: defaultValue must be numeric and cannot have dimensions"},
        {filter(counting({{"defaultValue", "x"}})),
         "InvalidParameterException: defaultValue must be numeric and cannot have dimensions"},
    };
    for (const auto& [request, message] : cases) {
        EXPECT_EQ(refusal("PutMetricFilter", request), message) << request.dump();
    }
    // Without a group name the listing covers the region, so an empty result shows that none of
    // the refused requests stored a filter under any group.
    EXPECT_EQ(call("DescribeMetricFilters", json::object())["metricFilters"], json::array());
    EXPECT_EQ(refusal("DeleteMetricFilter", {{"logGroupName", "/app"}, {"filterName", "none"}}),
              "ResourceNotFoundException: Log resource does not exist in this region");
    // Only "AWS/" itself is reserved; the names are the request's, untouched.
    for (const std::string space : {"AWS", "aws/x"}) {
        // The namespace doubles as the filter name. "AWS" lacks the slash and "aws/x" differs in
        // case, so neither falls under the reserved prefix.
        call("PutMetricFilter", filter(counting({{"metricNamespace", space}}), "", space));
    }
    // A group of the same name in a second region, with its own filter, must not appear in the
    // us-east-1 listing below.
    service->request("eu-west-1",
                     routes::logs::request_of("CreateLogGroup", {{"logGroupName", "/app"}}));
    service->request("eu-west-1", routes::logs::request_of("PutMetricFilter",
                                                           filter(counting(), "", "elsewhere")));
    std::vector<std::string> names;
    const auto described = call("DescribeMetricFilters", json::object());
    for (const auto& each : described["metricFilters"]) {
        names.push_back(each["filterName"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"AWS", "aws/x"}));
}

TEST_F(MetricFilters, KeepsAHundredFiltersPerGroupAndShowsNoInternalMembers) {
    for (int i = 0; i < 100; ++i) call("PutMetricFilter", filter(counting(), "ERROR", "f" + std::to_string(i)));
    EXPECT_EQ(refusal("PutMetricFilter", filter(counting(), "ERROR", "f100")),
              "InvalidParameterException: 100 metric filters per group");
    // Replacing an existing filter is allowed at the limit, since the count stays at 100. An empty
    // dimensions object does not conflict with a default value; only actual dimensions do.
    call("PutMetricFilter", filter(counting({{"defaultValue", "5"}, {"dimensions", json::object()}}),
                                   "ERROR", "f99"));
    const auto page = call("DescribeMetricFilters", {{"logGroupName", "/app"}, {"filterNamePrefix", "f9"}});
    // The prefix "f9" matches "f9" itself and "f90" to "f99", eleven names, which puts "f99" at
    // index 10.
    ASSERT_EQ(page["metricFilters"].size(), 11u);
    const auto& last = page["metricFilters"][10];
    EXPECT_EQ(last["filterName"], "f99");
    EXPECT_EQ(last["metricTransformations"][0]["defaultValue"], "5");
    EXPECT_FALSE(last.contains("_generation") || last.contains("_cardinality"));
    EXPECT_EQ(call("DescribeLogGroups", {{"logGroupNamePrefix", "/app"}})["logGroups"][0]["metricFilterCount"], 100);
    // Deleting the group has to take its filters with it, or they would still turn up in the
    // region-wide listing.
    call("DeleteLogGroup", {{"logGroupName", "/app"}});
    EXPECT_EQ(call("DescribeMetricFilters", json::object())["metricFilters"], json::array());
}

TEST_F(MetricFilters, TestMetricFilterNumbersEveryMessage) {
    const auto reply = call("TestMetricFilter", {{"filterPattern", "[ip, user, status = 4*]"},
                                                 {"logEventMessages", {"10.0.0.1 alice 500", "10.0.0.1 alice 404"}}});
    // The message that does not match is left out of the reply, but numbering still counts it: the
    // match is the second message and reports the zero-based position 1.
    EXPECT_EQ(reply, json::parse(R"({"matches":[{"eventMessage":"10.0.0.1 alice 404","eventNumber":1,
        "extractedValues":{"$ip":"10.0.0.1","$status":"404","$user":"alice"}}]})"));
    json many = json::array();
    // Fifty-one messages and an empty list lie just outside the two ends of the accepted range.
    for (int i = 0; i < 51; ++i) many.push_back("x");
    for (const auto& messages : {many, json::array()}) {
        EXPECT_EQ(refusal("TestMetricFilter", {{"filterPattern", ""}, {"logEventMessages", messages}}),
                  "InvalidParameterException: Test requires 1..50 messages");
    }
    EXPECT_EQ(refusal("TestMetricFilter", {{"filterPattern", ""}, {"logEventMessages", {"a", 1}}}),
              "InvalidParameterException: logEventMessages");
}

TEST_F(MetricFilters, DeliversEachMinuteOnceWhateverTheRepeats) {
    call("PutMetricFilter",
         filter(counting({{"metricValue", "$n"}, {"dimensions", {{"level", "$level"}}}}),
                "[level, n]"));
    // The last message has three words and the pattern two fields, so it is not counted.
    put({{t0_ms + 1'000, "warn 5"}, {t0_ms + 2'000, "warn 9"}, {t0_ms + 3'000, "info 1"},
         {t0_ms + 4'000, "not counted here"}});
    // One work item covers the filter's whole minute, with both series in it: "warn" with 5 + 9 =
    // 14 over two events, and "info" with 1 over one.
    EXPECT_EQ(service->drain_metrics(*store), 1u);
    EXPECT_EQ(stored(t0_s, "Errors", {{"level", "warn"}}), std::make_pair(14.0, 2.0));
    EXPECT_EQ(extremes(t0_s, {{"level", "warn"}}), std::make_pair(5.0, 9.0));
    EXPECT_EQ(stored(t0_s, "Errors", {{"level", "info"}}), std::make_pair(1.0, 1.0));
    EXPECT_EQ(service->drain_metrics(*store), 0u);
    // A later event of the same minute replaces the minute's contribution: no double count.
    put({{t0_ms + 5'000, "warn 1"}});
    // The aggregate outlives its delivery, so the new event queues the full minute again: 14 + 1 =
    // 15 over three events. The store must replace what this source gave before; adding would make
    // 29 over five.
    EXPECT_EQ(service->drain_metrics(*store), 1u);
    EXPECT_EQ(stored(t0_s, "Errors", {{"level", "warn"}}), std::make_pair(15.0, 3.0));
}

TEST_F(MetricFilters, AnItemChangedDuringItsDeliveryStaysQueuedWithItsNewContent) {
    call("PutMetricFilter", filter(counting()));
    put({{t0_ms + 1'000, "ERROR a"}});
    bool once = false;
    // The callback ingests another event for the same minute while its item is being delivered.
    // The item that was handed out is then out of date, so the round must not remove it and
    // reports 0 delivered.
    EXPECT_EQ(service->drain_metrics([&](const auto& samples, std::string_view source,
                                         std::int64_t revision, std::int64_t now) {
                  store->replace_source(samples, source, revision, now);
                  if (!once) put({{t0_ms + 2'000, "ERROR b"}});
                  once = true;
              }),
              0u);
    // The store holds the first content for now. The next round sends the newer one, which
    // replaces it with both events.
    EXPECT_EQ(stored(t0_s), std::make_pair(1.0, 1.0));
    EXPECT_EQ(service->drain_metrics(*store), 1u);
    EXPECT_EQ(stored(t0_s), std::make_pair(2.0, 2.0));
}

TEST_F(MetricFilters, MinutesBeginAtTheirFirstMillisecond) {
    // Moves the clock to 600 seconds after the epoch, close to the small timestamps used here;
    // seen from t0 they would be decades old.
    at(600'000);
    call("PutMetricFilter", filter(counting({{"metricValue", "$n"}}), "[word, n]"));
    // One millisecond apart but in different minutes: 119'999 belongs to the minute starting at 60
    // seconds and 120'000 to the one starting at 120, so two items are queued.
    put({{119'999, "ERROR 3"}, {120'000, "ERROR 4"}});
    EXPECT_EQ(service->drain_metrics(*store), 2u);
    EXPECT_EQ(stored(60), std::make_pair(3.0, 1.0));
    EXPECT_EQ(stored(120), std::make_pair(4.0, 1.0));
}

TEST_F(MetricFilters, AnItemDeliveredTwiceLeavesTheStoreAsTheFirstDeliveryDid) {
    call("PutMetricFilter", filter(counting()));
    put({{t0_ms + 1'000, "ERROR a"}, {t0_ms + 2'000, "ERROR b"}});
    // Written, then the round fails as a crash after the write would: the item stays queued.
    EXPECT_THROW(service->drain_metrics([&](const auto& samples, std::string_view source,
                                            std::int64_t revision, std::int64_t now) {
        store->replace_source(samples, source, revision, now);
        // Unlike a refusal for bad input, which drops the item, this error leaves drain_metrics
        // and the item remains queued for another try.
        throw AwsError("InternalFailure", "lost after the write", 500);
    }),
                 AwsError);
    EXPECT_EQ(stored(t0_s), std::make_pair(2.0, 2.0));
    EXPECT_EQ(service->drain_metrics(*store), 1u);
    // The same content sent again leaves 2 over two events, not 4 over four, because the store
    // replaces by source instead of adding.
    EXPECT_EQ(stored(t0_s), std::make_pair(2.0, 2.0));
    EXPECT_EQ(service->drain_metrics(*store), 0u);
}

TEST_F(MetricFilters, CountsOnlyEventsWhoseDimensionsHaveAUsableValue) {
    call("PutMetricFilter", filter(counting({{"metricValue", "$.n"},
                                             {"dimensions", {{"level", "$.level"}}}}),
                                   "{ $.n > 0 }"));
    // Every message passes the filter pattern, so only the dimension decides. A missing, empty or
    // 1,025-character value leaves the event uncounted; 1,024 characters is the longest accepted.
    put({{t0_ms + 1'000, R"({"n":1})"},
         {t0_ms + 2'000, R"({"n":1,"level":""})"},
         {t0_ms + 3'000, R"({"n":1,"level":")" + std::string(1'025, 'x') + R"("})"},
         {t0_ms + 4'000, R"({"n":1,"level":")" + std::string(1'024, 'x') + R"("})"},
         {t0_ms + 5'000, R"({"n":2,"level":"ok"})"}});
    EXPECT_EQ(service->drain_metrics(*store), 1u);
    EXPECT_EQ(stored(t0_s, "Errors", {{"level", "ok"}}), std::make_pair(2.0, 1.0));
    EXPECT_EQ(stored(t0_s, "Errors", {{"level", std::string(1'024, 'x')}}),
              std::make_pair(1.0, 1.0));
    EXPECT_EQ(stored(t0_s, "Errors", {{"level", std::string(1'025, 'x')}}),
              std::make_pair(0.0, 0.0));
}

TEST_F(MetricFilters, ClosesAQuietMinuteWithItsDefaultOnceAndALateEventReplacesIt) {
    call("PutMetricFilter", filter(counting({{"defaultValue", 0}})));
    // This event does not match, yet it touches its minute's aggregate, which gives the closing
    // step a minute to fill with the default.
    put({{t0_ms + 1'000, "INFO quiet"}});
    EXPECT_EQ(service->drain_metrics(*store), 0u);  // the minute is not over yet
    // The minute ends at t0 + 60 s and may close a minute later, at t0 + 120 s; 121 s is just past
    // that.
    at(t0_ms + 121'000);
    EXPECT_EQ(service->drain_metrics(*store), 1u);
    // The default counts as one sample of value 0, hence a count of 1.
    EXPECT_EQ(stored(t0_s), std::make_pair(0.0, 1.0));
    EXPECT_EQ(service->drain_metrics(*store), 0u);
    put({{t0_ms + 2'000, "ERROR late"}});
    EXPECT_EQ(service->drain_metrics(*store), 1u);
    // The late event takes the place of the default sample; if both were kept, the count would be
    // 2.
    EXPECT_EQ(stored(t0_s), std::make_pair(1.0, 1.0));
}

TEST_F(MetricFilters, DrainsAHundredItemsARoundAndDropsWhatTheStoreRefusesAsBadInput) {
    call("PutMetricFilter", filter(counting()));
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<std::pair<std::int64_t, std::string>> events;
        for (int minute = 0; minute < 50; ++minute) {
            // Gives each event a minute of its own, from 1 to 250 minutes before t0, which makes
            // 250 work items across the five batches.
            events.emplace_back(t0_ms - (batch * 50 + minute + 1) * 60'000, "ERROR");
        }
        // The loop produces the newest event first, so the batch is sorted into ascending time
        // before it is sent.
        std::sort(events.begin(), events.end());
        put(events);
    }
    EXPECT_EQ(service->drain_metrics(*store), 100u);
    EXPECT_EQ(service->drain_metrics(*store), 100u);
    EXPECT_EQ(service->drain_metrics(*store), 50u);
    EXPECT_EQ(service->drain_metrics(*store), 0u);
    // An item the store refuses (its minute is past the store's retention) is dropped and the
    // item after it delivered.
    put({{t0_ms - 13 * 86'400'000LL, "ERROR old"}});
    const auto later = t0_ms + 3 * 86'400'000LL;
    at(later);
    put({{later, "ERROR new"}});
    test_support::CapturedLog log;
    // The dropped item counts as handled too, so the result is 2 although only the new minute
    // reaches the store.
    EXPECT_EQ(service->drain_metrics(*store), 2u);
    EXPECT_EQ(stored(later / 1000), std::make_pair(1.0, 1.0));
    const auto old_minute = (t0_ms - 13 * 86'400'000LL) / 1000;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("warning Metric filter work logs:"));
    // The warning names the start of the item's minute in seconds. Thirteen days is a whole number
    // of minutes, so the event's own time is already that start.
    EXPECT_TRUE(lines[0].ends_with(":" + std::to_string(old_minute) +
                                   " dropped: InvalidParameterValue: Expired metric contribution"))
        << lines[0];
    EXPECT_EQ(service->drain_metrics(*store), 0u);
}

TEST_F(MetricFilters, RefusesTheIngestionThatWouldPassTheBounds) {
    call("PutMetricFilter",
         filter(counting({{"dimensions", {{"id", "$id"}}}}), "[id]"));
    std::vector<std::pair<std::int64_t, std::string>> events;
    // The ids "u0" to "u999" in one minute make 1,000 series, exactly the quota.
    for (int i = 0; i < 1000; ++i) events.emplace_back(t0_ms, "u" + std::to_string(i));
    put(events);
    const auto before = service->stored_bytes();
    EXPECT_EQ(outcome_line([&] { put({{t0_ms, "u1000"}}); }),
              "InvalidParameterException: Metric filter dimension cardinality quota exceeded");
    // The quota is checked while events are being ingested, and a refusal has to undo the
    // ingestion as well: the log event itself must not stay stored.
    EXPECT_EQ(service->stored_bytes(), before);
    // An id that already has a series adds none, so it still passes with the quota full.
    put({{t0_ms, "u999"}});
}

TEST_F(MetricFilters, ASeriesCountsOnceAgainstTheQuotaWhateverTheEntriesOfOneBatch) {
    call("PutMetricFilter", filter(counting({{"dimensions", {{"id", "$id"}}}}), "[id]"));
    std::vector<std::pair<std::int64_t, std::string>> events;
    for (int i = 0; i < 999; ++i) events.emplace_back(t0_ms, "u" + std::to_string(i));
    put(events);
    // The 1,000th series, five times over in one change.
    std::vector<StructuredEntry> entries;
    // The five entries carry the same message and so belong to one series. Counted per entry they
    // would take the total from 999 to 1,004 and some would be refused.
    for (int i = 0; i < 5; ++i) {
        entries.push_back({"us-east-1", "/app", "s", "id-" + std::to_string(i), "u999"});
    }
    for (const auto& outcome : service->ingest_structured_many(entries, std::nullopt)) {
        EXPECT_FALSE(outcome.has_value()) << outcome->message;
    }
    // Shows that the new series was counted once and not zero times: the total is now 1,000, so
    // one more id is refused.
    EXPECT_EQ(outcome_line([&] { put({{t0_ms, "u1000"}}); }),
              "InvalidParameterException: Metric filter dimension cardinality quota exceeded");
}

TEST_F(MetricFilters, RefusesTheIngestionThatWouldQueueTheTenThousandAndFirstItem) {
    call("PutMetricFilter", filter(counting()));
    // 10,000 minutes back from t0, in batches that span less than a day.
    for (int first = 1; first <= 10'000; first += 1'000) {
        std::vector<std::pair<std::int64_t, std::string>> events;
        // Counts down because a larger `minute` is further in the past; the batch comes out oldest
        // first without sorting.
        for (int minute = first + 999; minute >= first; --minute) {
            events.emplace_back(t0_ms - minute * 60'000LL, "ERROR");
        }
        put(events);
    }
    const auto before = service->stored_bytes();
    // The minute t0 has no item yet, so this event would queue number 10,001, and the ingestion is
    // refused as a whole.
    EXPECT_EQ(outcome_line([&] { put({{t0_ms, "ERROR"}}); }),
              "ServiceUnavailableException: Metric outbox is full; ingestion was not committed");
    EXPECT_EQ(service->stored_bytes(), before);
    put({{t0_ms - 60'000, "ERROR again"}});  // a queued minute: no new item
    // The round leaves 9,900 items waiting, which makes room for the event that was refused above.
    EXPECT_EQ(service->drain_metrics(*store), 100u);
    put({{t0_ms, "ERROR"}});
}

}  // namespace metric_filter_cases
}  // namespace
}  // namespace quoravin::services::logs
