/*
 * Pins down the query language and the stored-query operations at two levels. The lower level
 * feeds text straight to query_stages, or builds a group in memory and hands it to run_query, so
 * parsing, stage order and rendering are checked without a service. The upper level sends JSON
 * through routes::logs::request_of into CloudWatchLogs::request, with a snapshot store, a
 * temporary directory and a manual clock behind it, which brings in request checks, regions,
 * restarts, expiry and paging. Request times are given in seconds, while event stamps and the
 * clock are in milliseconds.
 */
#include "services/logs/queries.hpp"

#include <gtest/gtest.h>

#include "routes/logs/requests.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/logs.hpp"
#include "test_support/logs_store.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::logs {
namespace {
namespace query_cases {

using nlohmann::json;

// 2025-06-15T15:06:40.000Z. It is a whole number of seconds, so `now_ms / 1000` loses nothing and
// an event stamped now_ms still falls inside a range that ends at that second; a value with odd
// milliseconds would break such tests.
constexpr std::int64_t now_ms = 1'750'000'000'000;
constexpr std::int64_t day = 86'400'000;
// The region `call` uses by default. Queries belong to a region, so the tests name another one to
// see them vanish.
const std::string home = "us-east-1";

// "Code: message" of a refusal; empty for a call that passed.
using test_support::outcome_line;

// Covers where a bar splits and where it is plain text, and that escapes come back unchanged with
// their backslashes.
TEST(QueryStages, SplitsAtBarsOutsideQuotesAndRegexesKeepingEscapes) {
    struct Case {
        std::string query;
        std::vector<std::string> stages;  // empty: refused as unterminated
    };
    // The last case ends in a backslash, which has no character left to escape, so the quote
    // opened before x is still open. A bar at the end yields a last empty stage rather than being
    // dropped.
    const std::vector<Case> cases{
        {"fields a | limit 5", {"fields a", "limit 5"}},
        {"filter @message like /a|b/ | limit 1", {"filter @message like /a|b/", "limit 1"}},
        {R"(filter a = "x|y")", {R"(filter a = "x|y")"}},
        {R"(filter a like /\d+\/x/)", {R"(filter a like /\d+\/x/)"}},
        {R"(filter a = "say \"hi\"|")", {R"(filter a = "say \"hi\"|")"}},
        {"fields a |", {"fields a", ""}},
        {"   ", {""}},
        {R"(filter a = "x)", {}},
        {"filter a like /x", {}},
        {R"(filter a = "x\)", {}},
    };
    for (const auto& each : cases) {
        // An empty list can stand for a refusal because no accepted query yields one: even a blank
        // query gives a single empty stage.
        if (each.stages.empty()) {
            EXPECT_EQ(outcome_line([&] { query_stages(each.query); }),
                      "MalformedQueryException: Unterminated string or regular expression")
                << each.query;
        } else {
            EXPECT_EQ(query_stages(each.query), each.stages) << each.query;
        }
    }
}

// A group of one stream "s" holding `messages`, stamped 1 ms apart from `first`.
ScannedGroup group_of(const std::vector<std::string>& messages, std::int64_t first = now_ms) {
    // Event i is stamped `first + i` and has the id "e-" plus i + 1, so the first message is
    // "e-1"; that id is what a row shows as "@ptr".
    std::vector<models::logs::StoredLogEvent> events;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        events.push_back({first + static_cast<std::int64_t>(i), messages[i], first + 5000,
                          "e-" + std::to_string(i + 1), i + 1});
    }
    auto group = std::make_shared<models::logs::LogGroup>();
    group->settings.name = "/app";
    group->settings.arn = "arn:aws:logs:us-east-1:000000000000:log-group:/app";
    group->streams["s"] = models::logs::LogStream::make(now_ms, {models::logs::Chunk::of(events)});
    // Only the group is given, so `cutoff` keeps its default, the lowest value, and retention
    // hides none of the events.
    return {group};
}

// Calls run_query without read_query, so the request checks do not apply. An empty query therefore
// reaches the stage parser here and is refused as malformed, whereas StartQuery refuses it earlier
// as an invalid queryString.
QueryOutcome run(const std::string& query, const std::vector<std::string>& messages,
                 std::uint64_t limit = 10'000) {
    QueryRequest request;
    request.groups = {"/app"};
    request.start = 0;
    // The range must cover every event group_of makes, because callers compare recordsScanned with
    // the number of messages. Stamps run from now_ms in steps of 1 ms, well short of this end.
    request.end = now_ms + 1'000'000;
    request.query = query;
    request.limit = limit;
    return run_query(request, {group_of(messages)});
}

// Each result row as "field=value;field=value".
std::vector<std::string> rows_of(const QueryOutcome& outcome) {
    // A field the row lacks has no cell and so leaves no trace in the text: `fields n,
    // nothing,level` over {"n":1} gives just "n=1". Reading each value as a string also checks
    // that numbers are rendered as text, since get<std::string>() throws on a JSON number.
    std::vector<std::string> rows;
    for (const auto& row : outcome.results) {
        std::string text;
        for (const auto& cell : row) {
            if (!text.empty()) text += ";";
            text += cell["field"].get<std::string>() + "=" + cell["value"].get<std::string>();
        }
        rows.push_back(text);
    }
    return rows;
}

TEST(Queries, RunStagesInOrderAsTheLanguageSays) {
    // The values of n tell a numeric sort from a text sort: as text, "10" would come before "2".
    // The last message has no level, which exercises null in filters and in grouping.
    const std::vector<std::string> levels{R"({"level":"a","n":3})", R"({"level":"b","n":10})",
                                          R"({"level":"a","n":2})", R"({"n":1})"};
    struct Case {
        std::string query;
        std::vector<std::string> messages;
        std::vector<std::string> rows;
        std::uint64_t matched;
        // The request's own limit, which holds when the query has no limit stage. With 2 here,
        // `fields n` returns two rows, but `fields n | limit 3` returns three, so the stage wins
        // over the request.
        std::uint64_t limit = 10'000;
    };
    // Each stage works on what the one before it left: `limit 1 | sort n desc` keeps the first
    // event, n=3, and never sees n=10. Rows that tie on the sort key come out reversed under desc,
    // so sorting p and q by the absent zz gives q, p. A count over no rows is still one row,
    // "count(*)=0", and events without the grouping field form a group shown as "null".
    const std::vector<Case> cases{
        {"stats count()", {"x", "y", "z"}, {"count(*)=3"}, 3},
        {"filter @message = \"none\" | stats count()", {"x"}, {"count(*)=0"}, 0},
        {"stats count() as n by level", levels, {"level=a;n=2", "level=b;n=1", "level=null;n=1"}, 4},
        {"fields n | sort n asc", levels, {"n=1", "n=2", "n=3", "n=10"}, 4},
        {"fields n | sort n desc", levels, {"n=10", "n=3", "n=2", "n=1"}, 4},
        {"fields @message | sort zz desc", {"p", "q"}, {"@message=q", "@message=p"}, 2},
        {"filter level = \"a\" | fields n", levels, {"n=3", "n=2"}, 2},
        // A row without the field is null: it matches no comparison with a value, "!=" included.
        {"filter level != \"a\" | fields n", levels, {"n=10"}, 1},
        {"filter level like /a/ | fields n", levels, {"n=3", "n=2"}, 2},
        {"filter n > 2 | fields n", levels, {"n=3", "n=10"}, 2},
        {"filter n =\n 3 | fields n", levels, {"n=3"}, 1},
        {R"(filter @message like /\d+/ | fields @message)", {"ab", "a1"}, {"@message=a1"}, 1},
        // A filter after stats leaves the matched count as it was.
        {"stats count() as n by level | filter n = 2", levels, {"level=a;n=2"}, 4},
        {"fields n | limit 2", levels, {"n=3", "n=10"}, 4},
        {"fields n", levels, {"n=3", "n=10"}, 4, 2},
        {"fields n | limit 3", levels, {"n=3", "n=10", "n=2"}, 4, 2},
        {"fields n, nothing,level", levels, {"n=3;level=a", "n=10;level=b", "n=2;level=a", "n=1"}, 4},
        {"limit 1 | sort n desc | fields n", levels, {"n=3"}, 4},
    };
    for (const auto& each : cases) {
        const auto outcome = run(each.query, each.messages, each.limit);
        EXPECT_EQ(rows_of(outcome), each.rows) << each.query;
        // Limits do not lower this count: `fields n | limit 2` returns two rows yet reports 4
        // matched.
        EXPECT_EQ(outcome.statistics["recordsMatched"], each.matched) << each.query;
        // Each message in range counts as scanned, whether or not a filter drops it or a limit
        // cuts it.
        EXPECT_EQ(outcome.statistics["recordsScanned"], each.messages.size()) << each.query;
    }
}

// With no fields stage a row carries four default fields in a fixed order, compared here cell by
// cell.
TEST(Queries, RendersTimesAsUtcWithMillisecondsAndTheDefaultFields) {
    const auto outcome = run("limit 1", {"hello"});
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(outcome.results[0],
              json::parse(R"([{"field":"@timestamp","value":"2025-06-15T15:06:40.000Z"},
                              {"field":"@message","value":"hello"},
                              {"field":"@logStream","value":"s"},
                              {"field":"@ptr","value":"e-1"}])"));
    // Only the message text counts towards the bytes: "hello" is 5.
    EXPECT_EQ(outcome.statistics["bytesScanned"], 5);
    EXPECT_EQ(outcome.statistics["logGroupsScanned"], 1);
}

TEST(Queries, RefusesMalformedStagesWithTheirMessage) {
    // The messages separate a stage of the wrong shape from a bad value in a good shape. `filter
    // level = error` has the right shape, but a bare word is not JSON, so it gets the scalar
    // message. 10001 parses and fails the range, while 99999999999999999999 does not fit in 64
    // bits and is refused as no number at all. Commands and sort directions are case-sensitive,
    // and a second blank after `filter` or `limit` is refused.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "Supported commands: fields, filter, sort, limit, stats count()"},
        {"fields a |", "Supported commands: fields, filter, sort, limit, stats count()"},
        {"Fields a", "Supported commands: fields, filter, sort, limit, stats count()"},
        {"stats avg(x)", "Supported aggregation: stats count() [as name] [by field]"},
        {"stats count() as", "Supported aggregation: stats count() [as name] [by field]"},
        {"stats count() by a b", "Supported aggregation: stats count() [as name] [by field]"},
        {"fields a,,b", "fields accepts comma-separated field names"},
        {"fields a-b", "fields accepts comma-separated field names"},
        {"filter level = error", "filter comparison requires JSON scalar"},
        {"filter  a = 1", "filter supports field OP scalar or field like /regex/"},
        {"filter a", "filter supports field OP scalar or field like /regex/"},
        {"filter a like /(/", "Invalid filter regex"},
        {R"(filter a like /\pL{1000}/)", "Invalid filter regex"},  // past the memory bound
        {"filter a like /x\ny/", "filter supports field OP scalar or field like /regex/"},
        {"filter a =\n", "filter supports field OP scalar or field like /regex/"},
        {"sort a DESC", "sort accepts a field and asc or desc"},
        {"sort a asc b", "sort accepts a field and asc or desc"},
        {"limit  5", "Invalid limit"},
        {"limit 5x", "Invalid limit"},
        {"limit 99999999999999999999", "Invalid limit"},
        {"limit 0", "limit must be 1 to 10000"},
        {"limit 10001", "limit must be 1 to 10000"},
    };
    for (const auto& [query, message] : cases) {
        EXPECT_EQ(outcome_line([&] { run(query, {"x"}); }), "MalformedQueryException: " + message)
            << query;
    }
    // Near misses that are accepted: a plus sign before the limit, and extra blanks after `fields`
    // or around its commas.
    EXPECT_EQ(rows_of(run("limit +2", {"a", "b", "c"})).size(), 2u);
    EXPECT_EQ(rows_of(run("fields  a ,b", {R"({"a":1})"})), std::vector<std::string>{"a=1"});
}

// Runs each test against a fresh service whose store, directory and clock belong to the fixture.
// They outlive the service, so dropping it and calling `open` again acts as a restart over the
// same data.
class StoredQueries : public ::testing::Test {
  protected:
    void SetUp() override { open(); }
    // Builds the service and attaches the storage; it must run before any call. The id source is
    // made anew each time, so it does not carry on from the service before.
    void open() {
        service = std::make_unique<CloudWatchLogs>("000000000000", clock);
        service->with_ids(std::make_shared<ids::SequentialIds>());
        test_support::attach_logs_store(*service, store, directory.path());
    }
    // Takes the decoding path of a real request, so a member of the wrong type is refused as it
    // would be for a client. Refusals leave as exceptions; wrap the call in outcome_line to read
    // them.
    json call(const std::string& operation, json body, const std::string& region = home) {
        return service->request(region, routes::logs::request_of(operation, std::move(body)));
    }
    // Returns the refusal's text and also checks that the call stored nothing, by comparing
    // stored_bytes before and after. The body is moved into the call, so the lambda is good for
    // one run only.
    std::string refusal(const std::string& operation, json body) {
        const auto before = service->stored_bytes();
        const auto outcome = outcome_line([&] { call(operation, std::move(body)); });
        EXPECT_EQ(service->stored_bytes(), before) << operation;
        return outcome;
    }
    // Gives all the messages the same timestamp, unlike group_of, so nothing can rely on time to
    // order them. The group and its stream have to exist before the events are put.
    void group_with(const std::string& name, const std::vector<std::string>& messages,
                    std::int64_t at = now_ms) {
        call("CreateLogGroup", {{"logGroupName", name}});
        call("CreateLogStream", {{"logGroupName", name}, {"logStreamName", "s"}});
        json events = json::array();
        for (const auto& message : messages) events.push_back({{"timestamp", at}, {"message", message}});
        call("PutLogEvents", {{"logGroupName", name}, {"logStreamName", "s"}, {"logEvents", events}});
    }
    // The range runs from the epoch to ten seconds past now_ms, fixed whatever the manual clock
    // has moved to. The default `{"/app"}` becomes a JSON array of one name, the form
    // logGroupNames needs.
    std::string start(const std::string& query, const json& groups = {"/app"}) {
        return call("StartQuery", {{"logGroupNames", groups},
                                   {"startTime", 0},
                                   {"endTime", now_ms / 1000 + 10},
                                   {"queryString", query}})["queryId"];
    }

    test_support::TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::milliseconds(now_ms)});
    // Declared last so that it is destroyed first, while the clock, the store and the directory
    // still exist.
    std::unique_ptr<CloudWatchLogs> service;
};

// The query is already complete when StartQuery returns, so its results can be read at once
// without polling.
TEST_F(StoredQueries, StartQueryStoresAFinishedQueryThatOutlivesARestartForSevenDays) {
    group_with("/app", {"ERROR disk full", "INFO ok"});
    const auto id =
        start("fields @timestamp, @message | filter @message like /ERROR/ | sort @timestamp desc");
    const auto results = call("GetQueryResults", {{"queryId", id}});
    EXPECT_EQ(results["status"], "Complete");
    EXPECT_EQ(results["queryLanguage"], "CWLI");
    // Cells follow the order of the fields stage, so index 1 is "@message", after "@timestamp".
    EXPECT_EQ(results["results"][0][1], json({{"field", "@message"}, {"value", "ERROR disk full"}}));
    EXPECT_EQ(results["statistics"]["recordsMatched"], 1);
    EXPECT_EQ(results["statistics"]["recordsScanned"], 2);
    // A finished query cannot be stopped, and the attempt leaves its results as they were, as the
    // comparison after the restart shows.
    EXPECT_EQ(call("StopQuery", {{"queryId", id}}), json({{"success", false}}));
    EXPECT_EQ(outcome_line([&] { call("GetQueryResults", {{"queryId", id}}, "eu-west-1"); }),
              "ResourceNotFoundException: Log resource does not exist in this region");
    service.reset();
    open();
    // Compares the whole answer, so the status, rows and statistics must all come back from
    // storage unchanged.
    EXPECT_EQ(call("GetQueryResults", {{"queryId", id}}), results);
    // The clock has stood still since the query was created, so this puts its age at 604,800,001
    // ms, one past seven days. It then gets the same refusal as an unknown id.
    clock->advance(std::chrono::milliseconds(7 * day + 1));
    EXPECT_EQ(outcome_line([&] { call("GetQueryResults", {{"queryId", id}}); }),
              "ResourceNotFoundException: Log resource does not exist in this region");
}

TEST_F(StoredQueries, RefusesBadRequestsWithTheirErrorAndStoresNothing) {
    group_with("/app", {"x"});
    // A request that passes every check; each case changes only what it needs, so the refusal
    // comes from that change.
    const json base = {{"logGroupNames", {"/app"}},
                       {"startTime", 0},
                       {"endTime", 10},
                       {"queryString", "fields @message"}};
    const auto with = [&](json changes) {
        auto body = base;
        for (auto& [name, value] : changes.items()) {
            // Null in a case removes the member instead of sending null, which is how the missing
            // startTime is made.
            if (value.is_null()) {
                body.erase(name);
            } else {
                body[name] = value;
            }
        }
        return body;
    };
    // One entry past the bound of 50. The names are all the same, so the bound applies to the
    // length of the list, not to distinct names.
    json fifty_one = json::array();
    for (int i = 0; i < 51; ++i) fifty_one.push_back("/app");
    // The endTime case overflows when turned into milliseconds: 9.3e15 s is 9.3e18 ms, above the
    // 64-bit signed maximum of about 9.22e18. The "/none" case has two faults and pins their
    // order: groups are looked up before the query is parsed, so the missing group is reported and
    // not the malformed text.
    const std::vector<std::pair<json, std::string>> cases{
        {{{"queryLanguage", "SQL"}},
         "UnsupportedOperationException: Only the documented CWLI grammar is supported"},
        {{{"logGroupName", "/app"}},
         "InvalidParameterException: Supply logGroupName or logGroupNames"},
        {{{"logGroupIdentifiers", json::array()}},
         "UnsupportedOperationException: Use logGroupNames for local queries"},
        {{{"logGroupNames", json::array()}}, "InvalidParameterException: Supply 1 to 50 log groups"},
        {{{"logGroupNames", fifty_one}}, "InvalidParameterException: Supply 1 to 50 log groups"},
        {{{"startTime", nullptr}}, "InvalidParameterException: startTime is required"},
        {{{"endTime", 9'300'000'000'000'000}}, "InvalidParameterException: Invalid endTime"},
        {{{"startTime", 11}}, "InvalidParameterException: startTime must not exceed endTime"},
        {{{"queryString", ""}}, "InvalidParameterException: Invalid queryString"},
        {{{"queryString", std::string(10'001, 'f')}}, "InvalidParameterException: Invalid queryString"},
        {{{"limit", 0}}, "InvalidParameterException: Invalid query limit"},
        {{{"logGroupNames", {"/none"}}, {"queryString", "bad"}},
         "ResourceNotFoundException: Log resource does not exist in this region"},
        {{{"queryString", "fields a |"}},
         "MalformedQueryException: Supported commands: fields, filter, sort, limit, stats count()"},
    };
    for (const auto& [changes, message] : cases) {
        EXPECT_EQ(refusal("StartQuery", with(changes)), message) << changes.dump();
    }
    // A name alone, or beside an empty list, is the one group queried.
    EXPECT_NO_THROW(call("StartQuery", with({{"logGroupNames", json::array()}, {"logGroupName", "/app"}})));
}

TEST_F(StoredQueries, ARangeOfOneSecondHoldsOnlyItsFirstMillisecond) {
    // 1,749,999,940 s. The three events lie at 1,749,999,939,999 ms, 1,749,999,940,000 ms and
    // 1,749,999,940,001 ms. With start and end equal, both bounds become the middle one, and as
    // both ends are included just that event is found.
    constexpr std::int64_t second = now_ms / 1000 - 60;
    call("CreateLogGroup", {{"logGroupName", "/app"}});
    call("CreateLogStream", {{"logGroupName", "/app"}, {"logStreamName", "s"}});
    json events = json::array();
    for (const auto at : {second * 1000 - 1, second * 1000, second * 1000 + 1}) {
        events.push_back({{"timestamp", at}, {"message", std::to_string(at)}});
    }
    call("PutLogEvents", {{"logGroupName", "/app"}, {"logStreamName", "s"}, {"logEvents", events}});
    const auto id = call("StartQuery", {{"logGroupName", "/app"},
                                        {"startTime", second},
                                        {"endTime", second},
                                        {"queryString", "fields @message"}})["queryId"];
    const auto results = call("GetQueryResults", {{"queryId", id}});
    EXPECT_EQ(results["results"],
              json::parse(R"([[{"field":"@message","value":")" + std::to_string(second * 1000) +
                          R"("}]])"));
    // The neighbours outside the range are not even counted as scanned.
    EXPECT_EQ(results["statistics"]["recordsScanned"], 1);
}

// StartQuery stores queries already finished, so a running one has to be planted: the state is
// written out as a document and the service loads it from the store when attached.
TEST(StoppedQueries, StopQueryCancelsARunningQueryOnce) {
    models::logs::LogsState state;
    // Carries the members a stored query has, with the status "Running". The region must be
    // `home`, or the calls below would not find the record.
    state.queries["q-1"] = std::make_shared<const json>(
        json{{"created", now_ms}, {"groups", {"/app"}}, {"query", "fields @message"},
             {"region", home}, {"results", json::array()}, {"statistics", json::object()},
             {"status", "Running"}});
    test_support::TempDirectory directory;
    const auto clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::milliseconds(now_ms)});
    CloudWatchLogs service("000000000000", clock);
    test_support::attach_logs_store(
        service,
        std::make_shared<clients::catalog::MemorySnapshotStore>(true, models::logs::document(state)),
        directory.path());
    const auto stop = [&] {
        return service.request(home, routes::logs::request_of("StopQuery", {{"queryId", "q-1"}}));
    };
    EXPECT_EQ(stop(), json({{"success", true}}));
    EXPECT_EQ(service.request(home, routes::logs::request_of("GetQueryResults",
                                                             {{"queryId", "q-1"}}))["status"],
              "Cancelled");
    // The first stop changed the status, so there is nothing left to cancel and the second reports
    // false.
    EXPECT_EQ(stop(), json({{"success", false}}));
    EXPECT_EQ(service
                  .request(home, routes::logs::request_of("DescribeQueries",
                                                          {{"status", "Cancelled"}}))["queries"]
                  .size(),
              1u);
}

TEST_F(StoredQueries, RefusesResultsPastEightMebibytesAndStoresNothing) {
    call("CreateLogGroup", {{"logGroupName", "/big"}});
    call("CreateLogStream", {{"logGroupName", "/big"}, {"logStreamName", "s"}});
    // Nine messages make 9,000,000 bytes, past the bound of 8,388,608; eight would stay below it.
    // Each goes in a call of its own, as CloudWatch Logs caps one batch at 1,048,576 bytes.
    for (int i = 0; i < 9; ++i) {
        // The outer braces make an array holding one event object, since the API takes a list.
        const json events = {{{"timestamp", now_ms}, {"message", std::string(1'000'000, 'a')}}};
        call("PutLogEvents",
             {{"logGroupName", "/big"}, {"logStreamName", "s"}, {"logEvents", events}});
    }
    EXPECT_EQ(refusal("StartQuery", {{"logGroupName", "/big"},
                                     {"startTime", 0},
                                     {"endTime", now_ms / 1000},
                                     {"queryString", "fields @message"}}),
              "LimitExceededException: Query results exceed 8 MiB; narrow the query or lower its "
              "limit");
}

// The queries start one second apart on the manual clock, which gives each a distinct creation
// time and makes the expected order certain.
TEST_F(StoredQueries, DescribesTheNewestFirstInPagesOfMaxResults) {
    group_with("/app", {"x"});
    group_with("/other", {"y"});
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(start("fields @message"));
        clock->advance(std::chrono::milliseconds(1000));
    }
    ids.push_back(start("fields @message", {"/other"}));
    const auto first = call("DescribeQueries", {{"maxResults", 2}});
    ASSERT_EQ(first["queries"].size(), 2u);
    EXPECT_EQ(first["queries"][0]["queryId"], ids[3]);
    EXPECT_EQ(first["queries"][0]["logGroupName"], "/other");
    EXPECT_EQ(first["queries"][1]["queryId"], ids[2]);
    EXPECT_EQ(first["queries"][1]["queryString"], "fields @message");
    // Four queries in pages of two: the first page holds ids[3] and ids[2], this one ids[1] and
    // ids[0]. It is full but also the last, so it must carry no nextToken.
    const auto second =
        call("DescribeQueries", {{"maxResults", 2}, {"nextToken", first["nextToken"]}});
    ASSERT_EQ(second["queries"].size(), 2u);
    EXPECT_EQ(second["queries"][1]["queryId"], ids[0]);
    EXPECT_FALSE(second.contains("nextToken"));
    const auto filtered =
        call("DescribeQueries", {{"status", "Complete"}, {"logGroupName", "/other"}});
    ASSERT_EQ(filtered["queries"].size(), 1u);
    EXPECT_EQ(call("DescribeQueries", {{"status", "Running"}})["queries"], json::array());
    // The listing is bound to its region too, and a region without queries gives an empty array,
    // not an error.
    EXPECT_EQ(call("DescribeQueries", json::object(), "eu-west-1")["queries"], json::array());
}

TEST_F(StoredQueries, ReportsTheFieldsOfTheLastFifteenMinutes) {
    // Three plain messages and one JSON object: "@message" is on all four events, 100 percent,
    // while the nested id, named by its path "user.id", is on one of four, 25 percent.
    group_with("/app", {"a", "b", "c", R"({"user":{"id":1}})"});
    const auto fields = call("GetLogGroupFields", {{"logGroupName", "/app"}});
    std::map<std::string, double> percent;
    // Looking up a name the answer lacks gives 0.0 from the map, so a missing field shows up as a
    // failed comparison and not as an exception.
    for (const auto& each : fields["logGroupFields"]) percent[each["name"]] = each["percent"];
    EXPECT_EQ(percent["@message"], 100.0);
    EXPECT_EQ(percent["user.id"], 25.0);
    EXPECT_EQ(fields["logGroupFields"][0]["name"], "@ingestionTime");
    // Fifteen minutes and one millisecond, just enough to leave the events outside the window that
    // ends at the clock. Passing `time`, in seconds, places the window by that moment instead, and
    // the same number of fields is reported again.
    clock->advance(std::chrono::milliseconds(900'001));
    EXPECT_EQ(call("GetLogGroupFields", {{"logGroupName", "/app"}})["logGroupFields"], json::array());
    EXPECT_EQ(call("GetLogGroupFields", {{"logGroupName", "/app"}, {"time", now_ms / 1000}})
                  ["logGroupFields"].size(),
              fields["logGroupFields"].size());
}

}  // namespace query_cases
}  // namespace
}  // namespace quoravin::services::logs
