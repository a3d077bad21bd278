/*
 * Tests the Logs adapter from both ends: the requests it sends to a scripted loopback HTTP server,
 * and the rows, forms and calls it builds. Listing, details and form tests give the peer its
 * replies in the order the adapter will ask for them, run the operation through a client pointed
 * at that peer, then check the result, the recorded requests or both. Plan tests need no server,
 * because a plan is made from the form alone, so they fill in forms by hand and compare the
 * resulting calls.
 */
#include "tui/services/logs/logs.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

#include "test_support/loopback_server.hpp"
#include "tui/services/dispatch.hpp"

namespace quoravin::tui::services::logs {
namespace {

using clients::aws_http::ApiError;
using forms::Action;
using forms::Field;
using forms::Form;

// One request as the peer received it.
struct LogsRequest {
    // Value of the x-amz-target header, which names the operation; empty when the request had
    // none.
    std::string target;
    std::string body;
};

// A CloudWatch Logs peer answering each request with the next scripted JSON body (from the start
// again when the script runs out) and recording what arrived.
class ScriptedLogsPeer {
  public:
    // The script needs at least one reply, because serve() takes the front of the queue without
    // checking that there is one.
    explicit ScriptedLogsPeer(std::vector<std::string> replies)
        : replies_(replies.begin(), replies.end()), server_([this](int fd) { serve(fd); }) {}

    AwsHttp client() const {
        return AwsHttp::create(server_.url(""), {"AKIDEXAMPLE", "secret", std::nullopt});
    }
    std::vector<LogsRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Loops because one connection may carry several requests; pending sits outside the loop so
    // that whatever read_request leaves in it is still there for the next one.
    void serve(int fd) {
        std::string pending;
        while (auto request = test_support::read_request(fd, pending)) {
            std::string reply;
            {
                // Recording the request and choosing its reply is one locked step that ends before
                // the send. A client that has its answer can therefore count on requests() already
                // holding that request.
                std::lock_guard lock(mutex_);
                const auto& head = request->head;
                auto at = head.find("X-Amz-Target: ");
                if (at == std::string::npos) at = head.find("x-amz-target: ");
                std::string target;
                // Both spellings are 14 characters long with the colon and space, so the value
                // starts at at + 14 and runs to the end of that header line.
                if (at != std::string::npos)
                    target = head.substr(at + 14, head.find("\r\n", at) - at - 14);
                requests_.push_back({target, request->body});
                // The used reply goes to the back: a script of A, B answers a third request with
                // A. An extra request thus gets an answer and does not fail by itself, so a test
                // that cares must check the count.
                reply = replies_.front();
                replies_.pop_front();
                replies_.push_back(reply);
            }
            test_support::send_text(
                fd,
                "HTTP/1.1 200 OK\r\nContent-Type: application/x-amz-json-1.1\r\n"
                "Content-Length: " +
                    std::to_string(reply.size()) + "\r\n\r\n" + reply);
        }
    }

    std::mutex mutex_;
    std::deque<std::string> replies_;
    std::vector<LogsRequest> requests_;
    // Declared last so that the mutex, the queue and the record are constructed before the server
    // can call serve(), and the server is destroyed before them.
    test_support::LoopbackServer server_;
};

// The details are empty by default, so a group name in an expected body cannot have come from
// them.
Resource group_row(const std::string& name, nlohmann::json details = nlohmann::json::object()) {
    auto row = Resource::create(name, ResourceKind::LogGroup, "us-east-1", std::move(details));
    row.name = name;
    return row;
}

// Unlike a group row, a stream row carries its group in the details: requests about a stream need
// both names, and the row's own name gives just the stream.
Resource stream_row(const std::string& group, const std::string& name) {
    auto row = Resource::create(name, ResourceKind::LogStream, "us-east-1",
                                {{"logGroupName", group}, {"logStreamName", name}});
    row.name = name;
    return row;
}

// parent and events together choose the operation: no parent lists groups, a group without events
// lists its streams, and a group or stream with events reads events.
Location inside(std::optional<Resource> parent, bool events, std::string filter = "") {
    Location location;
    location.service = Service::Logs;
    location.parent = std::move(parent);
    location.events = events;
    location.filter = std::move(filter);
    return location;
}

std::string target_of(const Call& call) { return call.headers.at("x-amz-target"); }

// Exceptions of other types pass through to the test framework. If nothing is thrown, the marker
// text comes back, so the comparison with the expected message fails and shows why.
template <typename Work>
std::string refusal(Work&& work) {
    try {
        work();
    } catch (const ApiError& error) {
        return error.message;
    }
    return "<no error>";
}

TEST(LogsConsoleListing, EachLocationSendsItsOperationAndSortedBody) {
    // Bodies are compared as exact text, which works because nlohmann::json keeps object keys
    // sorted. An unfiltered stream is read with GetLogEvents; a filter switches it to
    // FilterLogEvents with the stream in logStreamNames. A group's events use FilterLogEvents
    // either way. An absent token or filter leaves its key out of the body.
    struct Case {
        std::string name;
        Location location;
        std::optional<std::string> token;
        std::string target;
        std::string body;
    } cases[] = {
        {"groups", inside(std::nullopt, false), std::nullopt, "Logs_20140328.DescribeLogGroups",
         R"({"limit":50})"},
        {"groups continued", inside(std::nullopt, false), "t1", "Logs_20140328.DescribeLogGroups",
         R"({"limit":50,"nextToken":"t1"})"},
        {"streams of a group", inside(group_row("g1"), false), std::nullopt,
         "Logs_20140328.DescribeLogStreams", R"({"limit":50,"logGroupName":"g1"})"},
        {"events of a stream follow from its head", inside(stream_row("g1", "s1"), true), "f1",
         "Logs_20140328.GetLogEvents",
         R"({"limit":1000,"logGroupName":"g1","logStreamName":"s1","nextToken":"f1","startFromHead":true})"},
        {"filtered events of a stream", inside(stream_row("g1", "s1"), true, "ERROR"), std::nullopt,
         "Logs_20140328.FilterLogEvents",
         R"({"filterPattern":"ERROR","limit":1000,"logGroupName":"g1","logStreamNames":["s1"]})"},
        {"events of a group", inside(group_row("g1"), true), std::nullopt,
         "Logs_20140328.FilterLogEvents", R"({"limit":1000,"logGroupName":"g1"})"},
        {"filtered events of a group", inside(group_row("g1"), true, "x"), std::nullopt,
         "Logs_20140328.FilterLogEvents",
         R"({"filterPattern":"x","limit":1000,"logGroupName":"g1"})"},
    };
    for (const auto& c : cases) {
        // The reply holds an empty array for each kind of list, so one script suits all the cases.
        // A new peer per case makes the count below prove that list() sends one request per call.
        ScriptedLogsPeer peer({R"({"logGroups":[],"logStreams":[],"events":[]})"});
        list(peer.client(), "us-east-1", c.location, c.token);
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1U) << c.name;
        EXPECT_EQ(requests[0].target, c.target) << c.name;
        EXPECT_EQ(requests[0].body, c.body) << c.name;
    }
}

TEST(LogsConsoleListing, GroupAndStreamRowsCarryTheirSummariesAndGroup) {
    ScriptedLogsPeer peer({R"({"logGroups":[{"logGroupName":"g1","retentionInDays":7},
                                            {"logGroupName":"g2"}],"nextToken":"n1"})",
                           R"({"logStreams":[{"logStreamName":"s1","lastEventTimestamp":5},
                                             {"logStreamName":"s2","logGroupName":"other"}]})",
                           R"({"logGroups":[{"logGroupName":"g1"},{"arn":"x"}]})"});
    auto client = peer.client();
    auto groups = list(client, "us-east-1", inside(std::nullopt, false), std::nullopt);
    ASSERT_EQ(groups.rows.size(), 2U);
    EXPECT_EQ(groups.rows[0].summary, "Retention: 7 days (null = never)");
    EXPECT_EQ(groups.rows[1].summary, "Retention: null days (null = never)");
    EXPECT_EQ(groups.rows[1].details["ordinal"], 1);
    EXPECT_EQ(groups.next, "n1");
    EXPECT_EQ(groups.cursor, "n1");

    auto streams = list(client, "us-east-1", inside(group_row("g1"), false), std::nullopt);
    ASSERT_EQ(streams.rows.size(), 2U);
    EXPECT_EQ(streams.rows[0].summary, "Last event: 5");
    EXPECT_EQ(streams.rows[1].summary, "Last event: null");
    // The reply said "other", yet the row says g1: the group of the open location overrides the
    // one in the entry.
    EXPECT_EQ(streams.rows[1].text("logGroupName"), "g1");
    EXPECT_EQ(streams.rows[0].kind, ResourceKind::LogStream);
    EXPECT_FALSE(streams.next);

    // One bad entry refuses the whole page: g1 is well formed, but the entry with just an arn
    // makes list() throw, and no rows come back.
    EXPECT_EQ(refusal([&] { list(client, "us-east-1", inside(std::nullopt, false), {}); }),
              "Malformed response: missing logGroupName");
}

TEST(LogsConsoleListing, EventIdsLinesAndContinuation) {
    // Holds both token fields to show that a stream continues from nextForwardToken: the checks
    // below expect f2, never the other value.
    const std::string events =
        R"({"events":[{"timestamp":1000,"message":"a"},{"timestamp":2000}],
            "nextForwardToken":"f2","nextToken":"unused"})";
    ScriptedLogsPeer peer({events, events, R"({"events":[],"nextForwardToken":"f2"})",
                           R"({"events":[{"eventId":"e7","message":"m","logStreamName":"s9"},
                                         {"timestamp":3}]})"});
    auto client = peer.client();
    auto stream = inside(stream_row("g1", "s1"), true);
    auto first = list(client, "us-east-1", stream, std::nullopt);
    ASSERT_EQ(first.rows.size(), 2U);
    // These events have no eventId, so the id is made of the request token and the index, with
    // "initial" for no token. The page fetched with f1 gives f1:0 and f1:1, which keeps ids apart
    // across pages even though the events are identical.
    EXPECT_EQ(first.rows[0].id, "initial:0");
    EXPECT_EQ(first.rows[1].id, "initial:1");
    EXPECT_EQ(first.rows[0].name, "1000 a");
    EXPECT_EQ(first.rows[1].name, "2000 ");
    EXPECT_EQ(first.rows[0].kind, ResourceKind::LogEvent);
    EXPECT_EQ(first.rows[0].text("logStreamName"), "s1");
    EXPECT_EQ(first.rows[0].text("logGroupName"), "g1");
    EXPECT_EQ(first.next, "f2");
    EXPECT_EQ(first.cursor, "f2");

    auto later = list(client, "us-east-1", stream, "f1");
    EXPECT_EQ(later.rows.at(0).id, "f1:0");
    EXPECT_EQ(later.rows.at(1).id, "f1:1");

    // The same token back: no further page, the cursor kept for the next poll.
    auto still = list(client, "us-east-1", stream, "f2");
    EXPECT_TRUE(still.rows.empty());
    // GetLogEvents marks the end of a stream by returning the token it was sent, not by leaving it
    // out. Unless the two are compared, paging would ask for f2 again and again.
    EXPECT_FALSE(still.next);
    EXPECT_EQ(still.cursor, "f2");

    auto group = list(client, "us-east-1", inside(group_row("g1"), true), std::nullopt);
    ASSERT_EQ(group.rows.size(), 2U);
    EXPECT_EQ(group.rows[0].id, "e7");
    EXPECT_EQ(group.rows[0].name, "null m");
    EXPECT_EQ(group.rows[0].text("logStreamName"), "s9");
    // In a group's listing the stream is known just from the event, so an event that names none
    // gets no such key; the stream listing above could fill in s1 from its location.
    EXPECT_FALSE(group.rows[1].details.contains("logStreamName"));
    EXPECT_EQ(group.rows[1].details["ordinal"], 1);
}

TEST(LogsConsoleListing, AnEventReplyBeyondTheWindowKeepsTheFirstRows) {
    auto events = nlohmann::json::array();
    // One event more than the window of 2000 rows: events 0 to 1999 stay, event 2000 is dropped,
    // and the page carries the notice.
    for (int i = 0; i < 2001; ++i) events.push_back({{"timestamp", i}, {"message", "m"}});
    ScriptedLogsPeer peer({nlohmann::json({{"events", events}}).dump()});
    auto page = list(peer.client(), "us-east-1", inside(group_row("g1"), true), std::nullopt);
    EXPECT_EQ(page.rows.size(), 2000U);
    EXPECT_EQ(page.rows.back().id, "initial:1999");
    EXPECT_EQ(page.notice, window_limit_notice);
}

TEST(LogsConsoleDetails, GroupDescriptionAndTags) {
    {
        // The name must match exactly. Here g1 is asked for and g10 comes back, which a prefix
        // comparison would accept. The request count of one shows that tags are not fetched for a
        // group that was not found.
        ScriptedLogsPeer peer({R"({"logGroups":[{"logGroupName":"g10"}]})"});
        EXPECT_EQ(refusal([&] { logs::details(peer.client(), group_row("g1")); }),
                  "Log group disappeared");
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].body, R"({"logGroupNames":["g1"]})");
    }
    ScriptedLogsPeer peer({R"({"logGroups":[{"logGroupName":"g1","retentionInDays":7,
                                              "tags":{"stale":"1"}}]})",
                           R"({})", R"({"logGroups":[{"logGroupName":"g1"}]})",
                           R"({"tags":{"a":"1"}})"});
    auto client = peer.client();
    auto fresh = logs::details(client, group_row("g1", {{"ordinal", 3}}));
    // Comparing the whole object shows that details are replaced, not merged: the row's ordinal is
    // gone, and the stale tag from the description gives way to the tag reply. That reply has no
    // tags field, which becomes an empty object and not a missing key.
    EXPECT_EQ(fresh.details, nlohmann::json::parse(R"({"logGroupName":"g1","retentionInDays":7,
                                                       "tags":{}})"));
    EXPECT_EQ(logs::details(client, group_row("g1")).details["tags"], nlohmann::json({{"a", "1"}}));
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[1].target, "Logs_20140328.ListTagsLogGroup");
    EXPECT_EQ(requests[1].body, R"({"logGroupName":"g1"})");
}

TEST(LogsConsoleForms, FieldsTargetsAndNotesByAction) {
    const std::string described = R"({"logGroups":[{"logGroupName":"g1","retentionInDays":7}]})";
    // An Edit form uses the description and then the tags, so its fields start from the group's
    // current state and not from the listed row, whose details are empty here.
    ScriptedLogsPeer peer({described, R"({"tags":{"a":"1"}})"});
    auto client = peer.client();

    auto edit =
        form(client, "us-east-1", inside(std::nullopt, false), group_row("g1"), Action::Edit);
    EXPECT_EQ(edit.value("retention"), "7");
    EXPECT_EQ(edit.value("tags"), R"({"a":"1"})");
    EXPECT_EQ(edit.fields.at(0).label, "Retention (days; blank = never expire)");

    auto group =
        form(client, "us-east-1", inside(std::nullopt, false), std::nullopt, Action::Create);
    EXPECT_EQ(group.action, Action::Create);
    ASSERT_EQ(group.fields.size(), 2U);
    EXPECT_EQ(group.fields[0].label, "Group name");
    EXPECT_EQ(group.value("tags"), "{}");

    // n among the streams of an open group makes a stream of that group.
    auto stream =
        form(client, "us-east-1", inside(group_row("g1"), false), std::nullopt, Action::Create);
    // Create was requested, but inside an open group the form comes back as CreateStream with that
    // group as its resource. Later steps must go by form.action, not by the action that was asked
    // for.
    EXPECT_EQ(stream.action, Action::CreateStream);
    ASSERT_TRUE(stream.resource);
    EXPECT_EQ(stream.resource->name, "g1");
    ASSERT_EQ(stream.fields.size(), 1U);
    EXPECT_EQ(stream.fields[0].label, "Stream name");

    // Create stream from the menu of a group row targets that group.
    auto from_menu = form(client, "us-east-1", inside(std::nullopt, false), group_row("g1"),
                          Action::CreateStream);
    EXPECT_EQ(from_menu.resource->name, "g1");

    auto remove_stream = form(client, "us-east-1", inside(group_row("g1"), false),
                              stream_row("g1", "s1"), Action::Delete);
    EXPECT_EQ(remove_stream.note, "Deleting this stream removes its events.");
    auto remove_group =
        form(client, "us-east-1", inside(std::nullopt, false), group_row("g1"), Action::Delete);
    EXPECT_EQ(remove_group.note, "Deleting this log group removes all streams and events.");

    const auto top = inside(std::nullopt, false);
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { form(client, "us-east-1", top, std::nullopt, Action::CreateStream); },
         "Select a log group first"},
        {[&] { form(client, "us-east-1", top, std::nullopt, Action::Edit); }, "No group selected"},
        {[&] { form(client, "us-east-1", top, stream_row("g1", "s1"), Action::Edit); },
         "Only log-group retention and tags can be edited"},
        {[&] { form(client, "us-east-1", top, std::nullopt, Action::SendMessage); },
         "Unsupported Logs action"},
    };
    for (const auto& [work, message] : refusals) EXPECT_EQ(refusal(work), message);
}

// An Edit form of g1 as prepared with this retention and these tags.
Form edit_form(const std::string& retention, const std::string& tags) {
    auto form = Form::create(Service::Logs, Action::Edit, "us-east-1", group_row("g1"));
    // The values given here are the starting point that plan() compares with; tests then change
    // the current value through set(). Starting at 30 and setting 30 plans no retention call,
    // while setting blank plans a delete.
    form.fields.push_back(Field::text("retention", "r", retention, false));
    form.fields.push_back(Field::tags(nlohmann::json::parse(tags)));
    return form;
}

TEST(LogsConsolePlan, EditPlansRetentionThenTagDiffs) {
    // The cases start from retention 30 and tags a=1, b=2, and list just the calls the difference
    // needs. Setting a=1, b=3, c=4 sends b and c, since a is unchanged; setting c=1 alone adds c
    // and removes a and b. Comparing vectors also fixes the order: retention, then added or
    // changed tags, then removed ones.
    struct Case {
        std::string name;
        std::string retention;
        std::string tags;
        std::vector<std::pair<std::string, std::string>> calls;
    } cases[] = {
        {"nothing changed", "30", R"({"a":"1","b":"2"})", {}},
        {"retention removed",
         "",
         R"({"a":"1","b":"2"})",
         {{"DeleteRetentionPolicy", R"({"logGroupName":"g1"})"}}},
        {"retention set",
         "+7",
         R"({"a":"1","b":"2"})",
         {{"PutRetentionPolicy", R"({"logGroupName":"g1","retentionInDays":7})"}}},
        {"tags changed and added",
         "30",
         R"({"a":"1","b":"3","c":"4"})",
         {{"TagLogGroup", R"({"logGroupName":"g1","tags":{"b":"3","c":"4"}})"}}},
        {"a tag removed",
         "30",
         R"({"a":"1"})",
         {{"UntagLogGroup", R"({"logGroupName":"g1","tags":["b"]})"}}},
        {"all of it",
         "1",
         R"({"c":"1"})",
         {{"PutRetentionPolicy", R"({"logGroupName":"g1","retentionInDays":1})"},
          {"TagLogGroup", R"({"logGroupName":"g1","tags":{"c":"1"}})"},
          {"UntagLogGroup", R"({"logGroupName":"g1","tags":["a","b"]})"}}},
    };
    for (const auto& c : cases) {
        auto form = edit_form("30", R"({"a":"1","b":"2"})");
        form.set("retention", c.retention);
        form.set("tags", c.tags);
        std::vector<std::pair<std::string, std::string>> calls;
        for (const auto& call : plan(form)) {
            EXPECT_TRUE(call.mutating);
            // sizeof counts the terminating null, so the 13-character prefix gives 14, which also
            // skips the dot and leaves, for example, TagLogGroup.
            calls.emplace_back(target_of(call).substr(sizeof "Logs_20140328"), call.body);
        }
        EXPECT_EQ(calls, c.calls) << c.name;
    }
    // These go straight to the adapter's plan(), without form validation, so the refusal comes
    // from reading the number: a second plus (one is accepted above), 2 to the power 32, a
    // trailing letter and a minus sign.
    for (const char* bad : {"++7", "4294967296", "7d", "-1"}) {
        auto form = edit_form("", "{}");
        form.set("retention", bad);
        EXPECT_EQ(refusal([&] { plan(form); }), "Invalid retention") << bad;
    }
}

TEST(LogsConsolePlan, CreateDeleteAndStreamCalls) {
    auto create = Form::create(Service::Logs, Action::Create, "us-east-1", std::nullopt);
    create.fields.push_back(Field::text("name", "n", "g1", true));
    create.fields.push_back(Field::tags(nlohmann::json::object()));
    EXPECT_EQ(plan(create).at(0).body, R"({"logGroupName":"g1","tags":{}})");

    auto stream = Form::create(Service::Logs, Action::CreateStream, "us-east-1", group_row("g1"));
    stream.fields.push_back(Field::text("name", "n", "s1", true));
    auto created = plan(stream);
    EXPECT_EQ(target_of(created.at(0)), "Logs_20140328.CreateLogStream");
    EXPECT_EQ(created[0].body, R"({"logGroupName":"g1","logStreamName":"s1"})");

    const std::pair<std::optional<Resource>, std::string> deletes[] = {
        {stream_row("g1", "s1"), R"({"logGroupName":"g1","logStreamName":"s1"})"},
        {group_row("g1"), R"({"logGroupName":"g1"})"},
        {std::nullopt, R"({"logGroupName":""})"},
    };
    for (const auto& [resource, body] : deletes) {
        auto remove = Form::create(Service::Logs, Action::Delete, "us-east-1", resource);
        EXPECT_EQ(plan(remove).at(0).body, body);
    }
    for (auto action : {Action::SendMessage, Action::UploadObject, Action::StopInstance}) {
        auto other = Form::create(Service::Logs, action, "us-east-1", group_row("g1"));
        EXPECT_EQ(refusal([&] { plan(other); }), "Unsupported Logs action");
    }
}

TEST(LogsConsolePlan, ValidationRefusesBadRetentionAndNames) {
    // services::plan() validates the form before the adapter sees it. 31 is a well-formed number
    // but not a supported retention, so the message is the field's own and not the adapter's
    // "Invalid retention"; the colon in a:b is refused at the same stage.
    auto retention = edit_form("", "{}");
    retention.set("retention", "31");
    EXPECT_EQ(refusal([&] { services::plan(retention); }),
              "Retention: use a supported number of days or blank for never expire");
    auto create = Form::create(Service::Logs, Action::Create, "us-east-1", std::nullopt);
    create.fields.push_back(Field::text("name", "Group name", "a:b", true));
    create.fields.push_back(Field::tags(nlohmann::json::object()));
    EXPECT_EQ(refusal([&] { services::plan(create); }), "Log name: invalid name");
    // The same form, corrected: blank to 7 is one change and the empty tags are unchanged, so one
    // call results.
    retention.set("retention", "7");
    EXPECT_EQ(services::plan(retention).size(), 1U);
}

}  // namespace
}  // namespace quoravin::tui::services::logs
