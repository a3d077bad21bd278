/*
 * Drives the log service through its request entry point: a test names an operation, sends a JSON
 * body and checks the JSON reply or the error thrown. The fixture builds a service with one group
 * and three streams on a clock that moves only when a test advances it, so ingestion times, ids
 * and sequence tokens can be compared exactly. Batches go in through PutLogEvents and are read
 * back through GetLogEvents, FilterLogEvents and GetLogRecord, which must agree on order and page
 * limits. The restart test replaces the fixture's service with one over a store, and the same
 * helpers then talk to the replacement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "routes/logs/requests.hpp"
#include "services/logs/logs.hpp"
#include "test_support/logs_store.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::logs {
namespace {

using nlohmann::json;

// The manual clock starts here. Event times are written relative to it, because the service judges
// an event too old or too new against its clock.
constexpr std::int64_t now_ms = 1'750'000'000'000;
constexpr std::int64_t hour_ms = 3'600'000;
const std::string home_region = "us-east-1";

class LogEvents : public ::testing::Test {
  protected:
    // The sequential ids are installed before anything is created, since the paging test expects
    // an exact event id built from the id of s1, the first stream made here.
    void SetUp() override {
        service->with_ids(std::make_shared<ids::SequentialIds>());
        call("CreateLogGroup", {{"logGroupName", "/app/web"}});
        for (const auto* stream : {"s1", "s2", "s3"}) {
            call("CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", stream}});
        }
    }

    // Returns the reply's JSON. A refusal leaves as an AwsError exception, which `refusal` turns
    // into a value that can be compared.
    json call(const std::string& operation, json body) {
        return service->request(home_region, routes::logs::request_of(operation, std::move(body)));
    }
    json put(const std::string& stream, json events) {
        return call("PutLogEvents", {{"logGroupName", "/app/web"},
                                     {"logStreamName", stream},
                                     {"logEvents", std::move(events)}});
    }
    // Makes a single call, so it returns one page at most. That is enough for the tests that use
    // it, which keep only a few events in the stream.
    json all_of(const std::string& stream) {
        return call("GetLogEvents", {{"logGroupName", "/app/web"},
                                     {"logStreamName", stream},
                                     {"startFromHead", true}})["events"];
    }
    // The code and message of a refused call.
    std::pair<std::string, std::string> refusal(const std::string& operation, json body) {
        try {
            call(operation, std::move(body));
        } catch (const AwsError& error) {
            return {error.code, error.message};
        }
        // A call that succeeds gives two empty strings, so comparing with an expected code fails
        // instead of passing unnoticed.
        return {"", ""};
    }
    // Each message is `text` plus the event's index in the batch, so a reader can tell which
    // events survived: the third one is "m2". The times are passed on unsorted, which lets a test
    // send a batch in the wrong order.
    static json events_at(const std::vector<std::int64_t>& timestamps,
                          const std::string& text = "m") {
        json out = json::array();
        for (std::size_t i = 0; i < timestamps.size(); ++i) {
            out.push_back({{"timestamp", timestamps[i]}, {"message", text + std::to_string(i)}});
        }
        return out;
    }

    // Declared before `service`, because members are initialized in declaration order and the
    // service is built from this clock. Both hold the same clock, so advancing it here changes the
    // time the service sees.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::milliseconds(now_ms)});
    // The account number given here appears again in the "@log" ARN that the GetLogRecord check
    // expects.
    std::unique_ptr<CloudWatchLogs> service =
        std::make_unique<CloudWatchLogs>("000000000000", clock);
};

// One good event is stored first, then each bad request is refused in turn. The two checks after
// the loop show that no refused batch stored an event or used up a sequence number.
TEST_F(LogEvents, RefusesBadInputWithItsErrorAndLeavesTheStreamUnchanged) {
    put("s1", events_at({now_ms}));
    const auto before = all_of("s1");
    // `update` replaces members of the same name, so a case can turn the stream name into
    // "missing" and keep the rest of the body.
    const auto base = [](json more) {
        json body = {{"logGroupName", "/app/web"}, {"logStreamName", "s1"}};
        body.update(more);
        return body;
    };
    // All events share one timestamp, so a batch made here can be refused only for its count or
    // its size, not for its order or span.
    const auto many = [](std::size_t count, std::size_t bytes) {
        json out = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back({{"timestamp", now_ms}, {"message", std::string(bytes, 'x')}});
        }
        return out;
    };
    // Two different faults share this message, so it is expected both for the batch that is too
    // large and for the one whose times go backwards.
    const std::string batch = "Batch exceeds 1 MiB or is not chronologically ordered";
    struct Case {
        std::string operation;
        json body;
        std::string code;
        std::string message;
    };
    // Sizes count 26 bytes of overhead per event against 1 MiB, 1,048,576 bytes. One message of
    // 1,048,551 bytes comes to 1,048,577, one too many, and is refused as an event. Two of 524,263
    // come to 1,048,578 and are refused as a batch, although each fits alone. The endTime case is
    // 2^63, the first value that a signed 64-bit time cannot hold.
    const std::vector<Case> cases{
        {"PutLogEvents", base({{"logEvents", many(1, 1'048'551)}}), "InvalidParameterException",
         "Invalid timestamp or event message size"},
        {"PutLogEvents", base({{"logEvents", many(2, 524'263)}}), "InvalidParameterException",
         batch},
        {"PutLogEvents", base({{"logEvents", events_at({now_ms, now_ms - 1})}}),
         "InvalidParameterException", batch},
        {"PutLogEvents", base({{"logEvents", events_at({now_ms - 25 * hour_ms, now_ms})}}),
         "InvalidParameterException", "Valid events cannot span more than 24 hours"},
        {"PutLogEvents", base({{"logEvents", many(10'001, 1)}}), "InvalidParameterException",
         "A batch must contain 1 to 10000 events"},
        {"PutLogEvents", base({{"logEvents", json::array()}}), "InvalidParameterException",
         "A batch must contain 1 to 10000 events"},
        {"PutLogEvents", base({{"logEvents", {{{"timestamp", 1.5}, {"message", "m"}}}}}),
         "InvalidParameterException", "Invalid logEvents"},
        {"PutLogEvents", base({{"logEvents", {{{"timestamp", -1}, {"message", "m"}}}}}),
         "InvalidParameterException", "Invalid timestamp or event message size"},
        {"PutLogEvents", base({{"logStreamName", "missing"}, {"logEvents", events_at({now_ms})}}),
         "ResourceNotFoundException", "Log resource does not exist in this region"},
        {"FilterLogEvents", base({{"filterPattern", "[ip, user]"}}),
         "UnsupportedOperationException", "Unsupported filter pattern grammar"},
        {"FilterLogEvents", base({{"filterPattern", "%(%"}}), "InvalidParameterException",
         "Invalid filter regular expression"},
        {"FilterLogEvents", base({{"filterPattern", "{ $.a = x }"}}), "InvalidParameterException",
         "JSON filter requires a JSON scalar"},
        {"FilterLogEvents", base({{"logStreamNames", std::vector<std::string>(101, "s1")}}),
         "InvalidParameterException", "Invalid stream selection"},
        {"FilterLogEvents", base({{"logStreamNames", {"s1"}}, {"logStreamNamePrefix", "s"}}),
         "InvalidParameterException", "Invalid stream selection"},
        {"FilterLogEvents", base({{"logStreamNames", {"missing"}}}), "ResourceNotFoundException",
         "Log resource does not exist in this region"},
        {"GetLogEvents", base({{"limit", 0}}), "InvalidParameterException",
         "limit must be 1 to 10000"},
        {"GetLogEvents", base({{"unmask", true}}), "UnsupportedOperationException",
         "Unmasking requires data protection support"},
        {"GetLogEvents", base({{"startTime", 5}, {"endTime", 4}}), "InvalidParameterException",
         "startTime must not exceed endTime"},
        {"GetLogEvents", base({{"endTime", 9'223'372'036'854'775'808u}}),
         "InvalidParameterException", "Time is too large"},
        {"GetLogEvents", base({{"logStreamName", "missing"}}), "ResourceNotFoundException",
         "Log resource does not exist in this region"},
        {"GetLogRecord",
         {{"logRecordPointer", "nope-1"}},
         "ResourceNotFoundException",
         "Log resource does not exist in this region"},
    };
    for (const auto& [operation, body, code, message] : cases) {
        // The body is cut to 200 characters in the failure text because some of these bodies are
        // over a megabyte long.
        EXPECT_EQ(refusal(operation, body), std::pair(code, message))
            << operation << " " << body.dump().substr(0, 200);
    }
    EXPECT_EQ(all_of("s1"), before);
    // The token counts stored events. One was stored before the cases, so "2" here means that none
    // of the refused batches moved the count.
    EXPECT_EQ(put("s1", events_at({now_ms}))["nextSequenceToken"], "2");
}

TEST_F(LogEvents, SetsAsideEventsOutsideTheWindowAndStoresTheRest) {
    // This is a plain int. 15 * day is 1,296,000,000 and fits in 32 bits, but 25 * day would
    // overflow before it is subtracted from now_ms.
    const auto day = 86'400'000;
    // Indexes 0 and 1 are too old, 2 is accepted, 3 and 4 are too new. Having two on each side
    // shows which end of each run the reply reports.
    const auto reply = put("s1", events_at({now_ms - 15 * day, now_ms - 15 * day, now_ms,
                                            now_ms + 3 * hour_ms, now_ms + 3 * hour_ms}));
    // The too-old index is the last rejected one, 1, and the too-new index is the first rejected
    // one, 3. The token is "1" because only one of the five events was stored.
    EXPECT_EQ(reply, (json{{"nextSequenceToken", "1"},
                           {"rejectedLogEventsInfo",
                            {{"tooNewLogEventStartIndex", 3}, {"tooOldLogEventEndIndex", 1}}}}));
    EXPECT_EQ(all_of("s1"),
              (json{{{"ingestionTime", now_ms}, {"message", "m2"}, {"timestamp", now_ms}}}));
    // A too-old event does not count towards the span; all set aside stores nothing.
    EXPECT_EQ(
        put("s1", events_at({now_ms - 15 * day, now_ms - hour_ms, now_ms}))["nextSequenceToken"],
        "3");
    EXPECT_EQ(put("s1", events_at({now_ms - 15 * day}))["nextSequenceToken"], "3");
    // With one day of retention, an event two days old is reported as expired and not as too old.
    // The other event of the batch is stored and brings the count to 4.
    call("PutRetentionPolicy", {{"logGroupName", "/app/web"}, {"retentionInDays", 1}});
    EXPECT_EQ(put("s1", events_at({now_ms - 2 * day, now_ms}))["rejectedLogEventsInfo"],
              (json{{"expiredLogEventEndIndex", 0}}));
    // The largest message fits alone.
    EXPECT_EQ(put("s2", {{{"timestamp", now_ms},
                          {"message", std::string(1'048'550, 'x')}}})["nextSequenceToken"],
              "5");
}

TEST_F(LogEvents, KeepsEveryStreamInKeyOrderWhateverOrderBatchesCome) {
    // Batches of random sizes and times into three streams, some older than what is stored:
    // each stream reads back sorted by (timestamp, ingestion time, order), forward and backward,
    // and FilterLogEvents merges the three the same way.
    std::mt19937 random(3);
    // The tuple members stand in sort order, so a plain std::sort gives the order the service must
    // return. The order number is unique, so the stream name never decides a comparison.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::string>> stored;
    // Mirrors the service's own count of stored events, shared by the three streams. It stays in
    // step only if no event is set aside, so the times below are kept inside the accepted window.
    std::uint64_t order = 0;
    for (int batch = 0; batch < 60; ++batch) {
        // Moves by 0 to 2 ms, so some batches share an ingestion time and only the order number
        // separates their events.
        clock->advance(std::chrono::milliseconds(random() % 3));
        const auto stream = "s" + std::to_string(1 + random() % 3);
        std::vector<std::int64_t> times;
        // The batch starts less than an hour before now_ms and each event adds 0 to 2 ms. Times
        // therefore never go backwards within a batch, as PutLogEvents requires, but they do
        // repeat, and a later batch can be older than an earlier one.
        auto at = now_ms - static_cast<std::int64_t>(random() % 3'600'000);
        // Every seventh batch may hold up to 700 events, enough for page borders to fall inside a
        // batch. The 1 + keeps the count above zero, since an empty batch is refused.
        const auto count = 1 + random() % (batch % 7 == 0 ? 700 : 20);
        for (std::size_t i = 0; i < count; ++i) times.push_back(at += random() % 3);
        // Equals the ingestion time the service records, because the clock does not move between
        // this read and the put.
        const auto now = clock::millis(clock->now());
        const auto reply = put(stream, events_at(times, "b" + std::to_string(batch) + "-"));
        for (std::size_t i = 0; i < count; ++i) {
            stored.emplace_back(times[i], now, ++order, stream);
        }
        // Stops the test at once, since after a wrong count the expected order numbers would no
        // longer match the service's.
        ASSERT_EQ(reply["nextSequenceToken"], std::to_string(order));
    }
    std::sort(stored.begin(), stored.end());
    for (const auto* stream : {"s1", "s2", "s3"}) {
        std::vector<std::tuple<std::int64_t, std::int64_t>> expected;
        // `stored` is already sorted, so picking out one stream keeps its events in the expected
        // order.
        for (const auto& [t, i, o, s] : stored) {
            if (s == stream) expected.emplace_back(t, i);
        }
        // Forward from the head in pages of 97, then backward from the end in pages of 89.
        std::vector<std::tuple<std::int64_t, std::int64_t>> forward, backward;
        json body = {{"logGroupName", "/app/web"},
                     {"logStreamName", stream},
                     {"limit", 97},
                     {"startFromHead", true}};
        // The page limit ends the loop if the service keeps handing out tokens, so a paging error
        // shows up as a failed comparison and not as a hang.
        for (int page = 0; page < 1000; ++page) {
            const auto reply = call("GetLogEvents", body);
            for (const auto& event : reply["events"])
                forward.emplace_back(event["timestamp"], event["ingestionTime"]);
            // GetLogEvents marks the end with an empty page that hands back the token it was
            // given, so a client can keep the token and ask again later.
            if (reply["events"].empty()) {
                EXPECT_EQ(reply["nextForwardToken"], body["nextToken"]);
                break;
            }
            body["nextToken"] = reply["nextForwardToken"];
        }
        EXPECT_EQ(forward, expected) << stream;
        // The body is built anew to drop the forward token and startFromHead. Without them,
        // reading starts from the newest events.
        body = {{"logGroupName", "/app/web"}, {"logStreamName", stream}, {"limit", 89}};
        for (int page = 0; page < 1000; ++page) {
            const auto reply = call("GetLogEvents", body);
            std::vector<std::tuple<std::int64_t, std::int64_t>> events;
            for (const auto& event : reply["events"])
                events.emplace_back(event["timestamp"], event["ingestionTime"]);
            EXPECT_TRUE(std::is_sorted(events.begin(), events.end()));
            // Each page is older than those before it but is itself listed oldest first, so it
            // goes in front as a block.
            backward.insert(backward.begin(), events.begin(), events.end());
            if (events.empty()) break;
            body["nextToken"] = reply["nextBackwardToken"];
        }
        EXPECT_EQ(backward, expected) << stream;
    }
    std::vector<std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::string>> merged;
    json body = {{"logGroupName", "/app/web"}, {"limit", 333}};
    for (int page = 0; page < 1000; ++page) {
        const auto reply = call("FilterLogEvents", body);
        EXPECT_EQ(reply["searchedLogStreams"], json::array());
        for (const auto& event : reply["events"]) {
            // An event id is the stream's id, a dash and the order number. The stream's id
            // contains dashes too, so the number is taken after the last one.
            const std::string id = event["eventId"];
            merged.emplace_back(event["timestamp"], event["ingestionTime"],
                                std::stoull(id.substr(id.rfind('-') + 1)), event["logStreamName"]);
        }
        // FilterLogEvents ends by leaving the token out, where GetLogEvents ends with an empty
        // page.
        if (!reply.contains("nextToken")) break;
        body["nextToken"] = reply["nextToken"];
    }
    // Compares order numbers and stream names as well, so events with equal times must also come
    // out in the order they were stored.
    EXPECT_EQ(merged, stored);
}

TEST_F(LogEvents, CutsAPageAtTenThousandEventsOrAtOneMebibyte) {
    json small = json::array();
    for (int i = 0; i < 10'000; ++i) small.push_back({{"timestamp", now_ms}, {"message", "e"}});
    // The extra event needs a second put, because the first batch already holds the most events a
    // batch may have.
    put("s1", small);
    put("s1", events_at({now_ms}));
    // 26 bytes of overhead each: 32 events of 32,742 bytes fill 1 MiB to the byte.
    json big = json::array();
    for (int i = 0; i < 32; ++i)
        big.push_back({{"timestamp", now_ms}, {"message", std::string(32'742, 'x')}});
    put("s2", big);
    put("s2", events_at({now_ms}));
    struct Case {
        std::string stream;
        std::size_t first_page;
    };
    // Each stream holds one event more than a page can. The first page must be full and carry a
    // token, the second must hold the one event left and no token, and GetLogEvents must cut at
    // the same place.
    for (const auto& [stream, first_page] : {Case{"s1", 10'000}, Case{"s2", 32}}) {
        const auto page =
            call("FilterLogEvents", {{"logGroupName", "/app/web"}, {"logStreamNames", {stream}}});
        EXPECT_EQ(page["events"].size(), first_page) << stream;
        ASSERT_TRUE(page.contains("nextToken")) << stream;
        const auto rest = call("FilterLogEvents", {{"logGroupName", "/app/web"},
                                                   {"logStreamNames", {stream}},
                                                   {"nextToken", page["nextToken"]}});
        EXPECT_EQ(rest["events"].size(), 1u) << stream;
        EXPECT_FALSE(rest.contains("nextToken")) << stream;
        const auto get = call(
            "GetLogEvents",
            {{"logGroupName", "/app/web"}, {"logStreamName", stream}, {"startFromHead", true}});
        EXPECT_EQ(get["events"].size(), first_page) << stream;
    }
}

TEST_F(LogEvents, PagesByDirectionTimeRangeAndFilterAsAsked) {
    // The first two events have the same time, so only the order in which they were stored decides
    // which is newer. With a limit of 2, "ERROR disk full" is the one left for the next page.
    put("s1",
        json{{{"timestamp", now_ms}, {"message", "ERROR disk full"}},
             {{"timestamp", now_ms}, {"message", "INFO ok"}},
             {{"timestamp", now_ms + 5}, {"message", R"({"level":"ERROR","a":{"b":1},"c":[1]})"}}});
    const json get = {{"logGroupName", "/app/web"}, {"logStreamName", "s1"}};
    const auto messages = [](const json& reply) {
        std::vector<std::string> out;
        for (const auto& event : reply["events"]) out.push_back(event["message"]);
        return out;
    };
    // Newest first page without startFromHead, listed oldest first.
    auto body = get;
    body["limit"] = 2;
    const auto newest = call("GetLogEvents", body);
    EXPECT_EQ(messages(newest),
              (std::vector<std::string>{"INFO ok", R"({"level":"ERROR","a":{"b":1},"c":[1]})"}));
    // The query still lacks startFromHead, so its own forward token is refused, while the backward
    // token from the same reply works.
    body["nextToken"] = newest["nextForwardToken"];
    EXPECT_EQ(refusal("GetLogEvents", body).second,
              "Forward pagination requires startFromHead=true");
    body["nextToken"] = newest["nextBackwardToken"];
    EXPECT_EQ(messages(call("GetLogEvents", body)), (std::vector<std::string>{"ERROR disk full"}));
    // A token is tied to the query that produced it. Adding one member to the body makes it
    // another query, and the token is refused.
    body["filterPattern"] = "x";
    EXPECT_EQ(refusal("GetLogEvents", body).second,
              "Pagination token expired or belongs to another query");
    // endTime is excluded by GetLogEvents and included by FilterLogEvents.
    body = get;
    // The last event is exactly at now_ms + 5, so the same endTime gives two events here and three
    // from FilterLogEvents.
    body["endTime"] = now_ms + 5;
    EXPECT_EQ(call("GetLogEvents", body)["events"].size(), 2u);
    json filter = {{"logGroupName", "/app/web"}, {"endTime", now_ms + 5}};
    EXPECT_EQ(call("FilterLogEvents", filter)["events"].size(), 3u);
    filter["startTime"] = now_ms + 1;
    EXPECT_EQ(call("FilterLogEvents", filter)["events"].size(), 1u);
    // A bare term is found anywhere in the raw message, so ERROR also matches inside the JSON
    // text. The JSON filter matches only the third message, because the other two do not parse as
    // JSON.
    for (const auto& [pattern, expected] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"ERROR", {"ERROR disk full", R"({"level":"ERROR","a":{"b":1},"c":[1]})"}},
             {"%ab+c%", {}},
             {"%disk f[u]ll%", {"ERROR disk full"}},
             {R"({ $.level = "ERROR" })", {R"({"level":"ERROR","a":{"b":1},"c":[1]})"}}}) {
        const auto reply =
            call("FilterLogEvents", {{"logGroupName", "/app/web"}, {"filterPattern", pattern}});
        EXPECT_EQ(messages(reply), expected) << pattern;
    }
    // The record of one event, by its pointer.
    const auto events = call("FilterLogEvents", {{"logGroupName", "/app/web"}})["events"];
    EXPECT_EQ(events[0]["eventId"], "00000000-0000-4000-8000-000000000001-1");
    const auto record = call("GetLogRecord", {{"logRecordPointer", events[2]["eventId"]}});
    // All values come back as text. The nested member b is named "a.b", while the array under "c"
    // stays whole as "[1]".
    EXPECT_EQ(record, (json{{"logRecord",
                             {{"@ingestionTime", std::to_string(now_ms)},
                              {"@log", "arn:aws:logs:us-east-1:000000000000:log-group:/app/web"},
                              {"@logStream", "s1"},
                              {"@message", R"({"level":"ERROR","a":{"b":1},"c":[1]})"},
                              {"@ptr", events[2]["eventId"]},
                              {"@timestamp", std::to_string(now_ms + 5)},
                              {"a.b", "1"},
                              {"c", "[1]"},
                              {"level", "ERROR"}}}}));
    // The added "0" turns order number 3 into 30, which names no event. A pointer must match as a
    // whole, not just by its beginning.
    EXPECT_EQ(
        refusal("GetLogRecord", {{"logRecordPointer", std::string(events[2]["eventId"]) + "0"}})
            .first,
        "ResourceNotFoundException");
    call("DeleteLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", "s1"}});
    EXPECT_EQ(refusal("GetLogRecord", {{"logRecordPointer", events[2]["eventId"]}}).first,
              "ResourceNotFoundException");
}

TEST_F(LogEvents, AfterARestartEverythingReadsTheSame) {
    test_support::TempDirectory directory;
    // Held outside the service, like the directory, so that what was stored outlives
    // `service.reset()`.
    const auto store = std::make_shared<clients::catalog::MemorySnapshotStore>();
    const auto open = [&] {
        service = test_support::stored_logs(clock, store, directory.path());
    };
    // The group and streams made in SetUp belonged to the service replaced here, so they have to
    // be created again.
    open();
    call("CreateLogGroup", {{"logGroupName", "/app/web"}});
    call("CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", "s1"}});
    // Each batch is one second older than the one before it. Arrival order and time order
    // therefore differ, and the reopened service must still return time order.
    for (int batch = 0; batch < 5; ++batch) {
        put("s1", events_at({now_ms - batch * 1000, now_ms - batch * 1000 + 1},
                            "b" + std::to_string(batch)));
    }
    const auto before = call("FilterLogEvents", {{"logGroupName", "/app/web"}});
    const auto streams = call("DescribeLogStreams", {{"logGroupName", "/app/web"}});
    // The old service is destroyed before the new one opens the same store and directory. The
    // assignment in `open` alone would build the new one while the old one still existed.
    service.reset();
    open();
    EXPECT_EQ(call("FilterLogEvents", {{"logGroupName", "/app/web"}}), before);
    EXPECT_EQ(call("DescribeLogStreams", {{"logGroupName", "/app/web"}}), streams);
    EXPECT_EQ(call("GetLogRecord",
                   {{"logRecordPointer", before["events"][3]["eventId"]}})["logRecord"]["@message"],
              before["events"][3]["message"]);
    // Five batches of two events were stored before the restart, so "11" shows that the count
    // carries on and does not start again.
    EXPECT_EQ(put("s1", events_at({now_ms}))["nextSequenceToken"], "11");
}

}  // namespace
}  // namespace quoravin::services::logs
