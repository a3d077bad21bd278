/*
 * Checks event lookups end to end: events are appended through the hub, requests pass through the
 * route's parser, and replies are compared by event identifier. Most tests build a `History`,
 * whose manual clock is moved one second before each of its lookups so that the throttle admits
 * them. The throttle tests call the trail directly, which leaves the clock still. The last test
 * works on a journal on disk and overwrites its older records to show where a lookup stops
 * reading.
 */
#include "services/cloudtrail/event_history.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "routes/cloudtrail/requests.hpp"
#include "services/observability/audit_history.hpp"
#include "services/observability/observability.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::cloudtrail {
namespace {

using nlohmann::json;
using observability::Observability;
using observability::ObservabilityConfig;
namespace audit_history = observability::audit_history;
namespace journal = observability::journal;

// This is 2027-01-15T08:00:00Z, so the events stamped 07:00 in the tests below are an hour old
// when the clock starts.
constexpr std::int64_t start_seconds = 1'800'000'000;

// One journal, clock, hub and trail per test. Members are initialised in the order of declaration,
// and the hub takes the journal and clock while the trail takes the hub, so that order must stay.
struct History {
    std::shared_ptr<journal::Journal> journal =
        journal::Journal::memory("123456789012", 10'000'000);
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(start_seconds)));
    std::shared_ptr<Observability> hub =
        Observability::create(ObservabilityConfig{}, "123456789012",
                              RegionCatalog({Region("us-east-1"), Region("us-west-2")}), clock,
                              std::make_shared<ids::SequentialIds>(), journal);
    std::shared_ptr<EventHistory> trail = std::make_shared<EventHistory>(hub);
    int next = 0;

    // An audit event of us-east-1 at `time`, with `extra` members replacing the usual ones.
    void event(const std::string& time, json extra = json::object()) {
        // Identifiers count calls of this method from "e0", including events that a lookup is
        // meant to skip; the expected lists below rely on that.
        const auto id = "e" + std::to_string(next++);
        json payload = {{"eventID", id},
                        {"eventTime", time},
                        {"awsRegion", "us-east-1"},
                        {"managementEvent", true},
                        {"readOnly", false},
                        {"eventName", "CreateQueue"},
                        {"eventSource", "sqs.amazonaws.com"},
                        {"userIdentity", {{"type", "Root"}, {"accessKeyId", "AKIA1"}}},
                        {"resources", json::array()}};
        // `update` replaces whole top-level members and does not merge nested ones: an `extra`
        // with its own "userIdentity" drops the usual "accessKeyId" too.
        payload.update(extra);
        hub->append(id, "audit", payload, false);
    }

    json lookup(json input, const std::string& region = "us-east-1") {
        // A fresh second for every lookup, so that the throttle stays out of the way.
        clock->advance(std::chrono::seconds(1));
        // The route's parser builds the request, so faults it finds in a member surface when the
        // trail reads that member.
        return trail->lookup(region, routes::cloudtrail::lookup_events(input));
    }

    // Gives the error as "Code: message", or "accepted" when the lookup succeeds. It goes through
    // `lookup`, so each call also ages earlier tokens by a second.
    std::string refusal(json input, const std::string& region = "us-east-1") {
        return test_support::outcome_line([&] { lookup(std::move(input), region); },
                                          {.passed = "accepted"});
    }
};

std::vector<std::string> ids(const json& reply) {
    std::vector<std::string> out;
    for (const auto& event : reply["Events"]) out.push_back(event["EventId"]);
    return out;
}

// The first seven events become e0 to e6. Three of them share one time, and e4 to e6 must stay out
// of the listing because of their kind, their region and their unreadable time.
TEST(History, NewestFirstAndPagesLoseNothingAcrossEqualTimes) {
    History history;
    history.event("2027-01-15T07:00:00+00:00");
    history.event("2027-01-15T07:00:01.5+00:00");
    history.event("2027-01-15T07:00:01.5+00:00");
    history.event("2027-01-15T07:00:01.5+00:00");
    history.event("2027-01-15T07:00:02+00:00", {{"managementEvent", false}});  // data event
    history.event("2027-01-15T07:00:02+00:00", {{"awsRegion", "us-west-2"}});
    history.event("not a time");
    // Region, time and "managementEvent" would all fit the lookup; being an intent record, set by
    // the final argument, is what keeps it out.
    history.hub->append("intent", "audit",
                        {{"eventTime", "2027-01-15T07:00:03+00:00"},
                         {"awsRegion", "us-east-1"},
                         {"managementEvent", true}},
                        true);

    auto all = history.lookup(json::object());
    // e3, e2 and e1 have equal times, so the higher sequence, meaning the later append, comes
    // first.
    EXPECT_EQ(ids(all), (std::vector<std::string>{"e3", "e2", "e1", "e0"}));
    EXPECT_FALSE(all.contains("NextToken"));
    EXPECT_EQ(all["Events"][1]["EventTime"], 1'799'996'401.5);
    EXPECT_EQ(all["Events"][0]["AccessKeyId"], "AKIA1");
    EXPECT_EQ(all["Events"][0]["ReadOnly"], "false");
    EXPECT_EQ(all["Events"][0]["Resources"], json::array());
    // The usual identity is of type "Root" and has no "userName", so no name can be derived and
    // the member is absent.
    EXPECT_FALSE(all["Events"][0].contains("Username"));
    EXPECT_EQ(json::parse(all["Events"][0]["CloudTrailEvent"].get<std::string>())["eventName"],
              "CreateQueue");

    std::vector<std::string> paged;
    // Pages of one event force a page break between each pair of equal times, where a cursor made
    // of the time alone would skip or repeat events.
    json input = {{"MaxResults", 1}};
    while (true) {
        auto page = history.lookup(input);
        ASSERT_LE(page["Events"].size(), 1u);
        for (auto& id : ids(page)) paged.push_back(id);
        if (!page.contains("NextToken")) break;
        // Events added after the first page never show on later pages.
        history.event("2027-01-15T07:00:01.5+00:00");
        // The rest of the request stays the same. Four matches take four pages; the last finds no
        // extra candidate and so returns no token, which ends the loop.
        input["NextToken"] = page["NextToken"];
    }
    // The three events added on the way have sequences above the first page's cutoff, so the
    // listing equals the one taken in a single page.
    EXPECT_EQ(paged, (std::vector<std::string>{"e3", "e2", "e1", "e0"}));

    auto west = history.lookup(json::object(), "us-west-2");
    EXPECT_EQ(ids(west), (std::vector<std::string>{"e5"}));
}

// e0 lies outside the 90 days, so the expected lists are drawn from e1 and e2, which differ in
// identity, resources, name and flag.
TEST(History, TimeWindowAndAttributes) {
    History history;
    const auto now = start_seconds;
    history.event("2026-09-01T00:00:00+00:00");  // more than 90 days before the start
    history.event("2027-01-15T07:00:00+00:00",
                  {{"readOnly", true},
                   {"userIdentity",
                    {{"type", "AssumedRole"}, {"arn", "arn:aws:sts::1:assumed-role/r/session-7"}}},
                   {"resources", {{{"ResourceName", "q1"}, {"ResourceType", "sqs:QueueName"}}}}});
    history.event("2027-01-15T07:30:00.250+00:00", {{"eventName", "DeleteQueue"},
                                                    {"userIdentity", {{"userName", "alice"}}},
                                                    {"quoravin", {{"workload", {{"arn", "w"}}}}}});
    // The requested start is raised to 90 days back, and e0 is about 136 days old.
    EXPECT_EQ(ids(history.lookup({{"StartTime", now - 100 * 86400}})),
              (std::vector<std::string>{"e2", "e1"}));
    // Start and end are both 07:30:00.250, the exact time of e2. Both bounds are inclusive, and
    // the fraction of a second survives the conversion to milliseconds.
    EXPECT_EQ(
        ids(history.lookup({{"StartTime", now - 1800 + 0.25}, {"EndTime", now - 1800 + 0.25}})),
        (std::vector<std::string>{"e2"}));
    // The end is 07:29:59, one second before the half hour, so e2 is out and e1 remains.
    EXPECT_EQ(ids(history.lookup({{"EndTime", now - 1801}})), (std::vector<std::string>{"e1"}));

    struct Case {
        std::string key;
        std::string value;
        std::vector<std::string> found;
    };
    // "AKIA1" finds nothing because e1 and e2 both replace the usual identity. "w" is found
    // through the workload ARN, not through "resources". Searching for "sqs.amazonaws.com" returns
    // both events, newest first.
    const Case cases[] = {
        {"EventName", "DeleteQueue", {"e2"}},
        {"EventId", "e1", {"e1"}},
        {"ReadOnly", "true", {"e1"}},
        {"ReadOnly", "false", {"e2"}},
        {"Username", "session-7", {"e1"}},
        {"Username", "alice", {"e2"}},
        {"AccessKeyId", "AKIA1", {}},
        {"ResourceName", "q1", {"e1"}},
        {"ResourceName", "w", {"e2"}},
        {"ResourceType", "sqs:QueueName", {"e1"}},
        {"EventSource", "sqs.amazonaws.com", {"e2", "e1"}},
    };
    for (const auto& [key, value, found] : cases) {
        SCOPED_TRACE(key + "=" + value);
        auto reply = history.lookup(
            {{"LookupAttributes", {{{"AttributeKey", key}, {"AttributeValue", value}}}}});
        EXPECT_EQ(ids(reply), found);
    }
    // An empty attribute list is valid and means no filter.
    EXPECT_EQ(ids(history.lookup({{"LookupAttributes", json::array()}})).size(), 2u);
    // The name derived from the ARN is also what the reply shows, so a value copied from a listing
    // can be used to search.
    EXPECT_EQ(history.lookup({{"LookupAttributes",
                               {{{"AttributeKey", "Username"},
                                 {"AttributeValue", "session-7"}}}}})["Events"][0]["Username"],
              "session-7");
}

TEST(History, BadInputIsRefused) {
    History history;
    history.event("2027-01-15T07:00:00+00:00");
    history.event("2027-01-15T07:00:01+00:00");
    const std::string bad = ": Invalid CloudTrail history request";
    // Wraps one key and value in the request's list form; both are JSON values, so a case may also
    // pass something other than text.
    auto attribute = [](json key, json value) {
        return json{{"LookupAttributes", {{{"AttributeKey", key}, {"AttributeValue", value}}}}};
    };
    struct Case {
        json input;
        std::string error;
    };
    // Several cases sit just past a limit: a page size of 0 or 51, an attribute value of 2001
    // characters, a token of 4097 bytes. Others have the wrong type or spelling: 10.0 is refused
    // although it is a whole number, and "TRUE" because the flag must be in lower case.
    const Case cases[] = {
        {json::array(), "InvalidLookupAttributesException" + bad},
        {{{"MaxResults", 0}}, "InvalidMaxResultsException" + bad},
        {{{"MaxResults", 51}}, "InvalidMaxResultsException" + bad},
        {{{"MaxResults", 10.0}}, "InvalidMaxResultsException" + bad},
        {{{"MaxResults", "5"}}, "InvalidMaxResultsException" + bad},
        {{{"StartTime", "2027-01-01"}}, "InvalidTimeRangeException" + bad},
        {{{"EndTime", nullptr}}, "InvalidTimeRangeException" + bad},
        {{{"StartTime", 9e12}}, "InvalidTimeRangeException" + bad},
        {{{"StartTime", 2}, {"EndTime", 1}}, "InvalidTimeRangeException" + bad},
        {{{"LookupAttributes",
           {{{"AttributeKey", "EventName"}, {"AttributeValue", "a"}},
            {{"AttributeKey", "EventName"}, {"AttributeValue", "b"}}}}},
         "InvalidLookupAttributesException" + bad},
        {{{"LookupAttributes", {{"AttributeKey", "EventName"}}}},
         "InvalidLookupAttributesException" + bad},
        {attribute("ReadOnly", "TRUE"), "InvalidLookupAttributesException" + bad},
        {attribute("eventName", "x"), "InvalidLookupAttributesException" + bad},
        {attribute("EventName", ""), "InvalidLookupAttributesException" + bad},
        {attribute("EventName", std::string(2001, 'x')), "InvalidLookupAttributesException" + bad},
        {{{"EventCategory", "insight"}},
         "UnsupportedOperationException: CloudTrail Insights is not implemented"},
        {{{"EventCategory", "Management"}}, "InvalidEventCategoryException" + bad},
        {{{"EventCategory", 1}}, "InvalidEventCategoryException" + bad},
        {{{"NextToken", 5}}, "InvalidNextTokenException" + bad},
        {{{"NextToken", std::string(4097, 'a')}}, "InvalidNextTokenException" + bad},
        {{{"NextToken", "abc"}}, "InvalidNextTokenException" + bad},
        {{{"NextToken", "e30.AAAA"}}, "InvalidNextTokenException" + bad},
    };
    for (const auto& [input, error] : cases) {
        SCOPED_TRACE(input.dump());
        EXPECT_EQ(history.refusal(input), error);
    }
    // The request itself is valid here, so the refusal comes from the region check alone.
    EXPECT_EQ(history.refusal(json::object(), "mars-north-1"),
              "InvalidRegion: The region 'mars-north-1' is not enabled on this installation");

    // A good token refused when altered, sent with another scope, or presented too late.
    auto page = history.lookup({{"MaxResults", 1}});
    const std::string token = page["NextToken"];
    auto altered = token;
    // Swaps in a character that surely differs from the one there, so the token changes whatever
    // it contained.
    altered[3] = altered[3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(history.refusal({{"MaxResults", 1}, {"NextToken", altered}}),
              "InvalidNextTokenException" + bad);
    // The token was issued without a start time. Adding one changes the scope digest, as the other
    // region does in the next check.
    EXPECT_EQ(history.refusal({{"StartTime", 1}, {"NextToken", token}}),
              "InvalidNextTokenException" + bad);
    EXPECT_EQ(history.refusal({{"NextToken", token}}, "us-west-2"),
              "InvalidNextTokenException" + bad);
    // The page size is not part of the scope, so a caller may change it between pages.
    EXPECT_EQ(history.refusal({{"MaxResults", 5}, {"NextToken", token}}), "accepted");
    // `refusal` adds its own second before the lookup, so the token is more than 24 hours old by
    // then.
    history.clock->advance(std::chrono::hours(24));
    EXPECT_EQ(history.refusal({{"NextToken", token}}), "InvalidNextTokenException" + bad);

    // A token sealed under another key, its payload otherwise valid; and one of the earlier
    // format, a payload and its seal joined by ".".
    const auto fresh = history.lookup({{"MaxResults", 1}})["NextToken"].get<std::string>();
    // The issuing key is saved so that it can be put back. The same token is refused under the
    // other key and accepted again afterwards, which shows that the key made the difference.
    const auto issuer = history.trail->key();
    history.trail->set_key(models::digest::sha256("another key"));
    EXPECT_EQ(history.refusal({{"MaxResults", 1}, {"NextToken", fresh}}),
              "InvalidNextTokenException" + bad);
    history.trail->set_key(issuer);
    EXPECT_EQ(history.refusal({{"MaxResults", 1}, {"NextToken", fresh}}), "accepted");
    const auto earlier = models::base64::encode_url(R"({"cutoff":2})") + "." +
                         models::base64::encode_url(std::string(32, 'k'));
    EXPECT_EQ(history.refusal({{"NextToken", earlier}}), "InvalidNextTokenException" + bad);
}

// Each input has a bad token along with an earlier fault, except the last, where the token is the
// first fault met.
TEST(History, ACallWithSeveralFaultsIsRefusedForTheFirstTheLookupMeets) {
    // The members are judged in the order category, page size, time range (its bounds taken
    // against the present when one is missing), attributes, token.
    History history;
    const auto now = static_cast<double>(start_seconds);
    // Two attributes, both empty, are refused as a list; the cases use them to show that a bad
    // time range is reported before them.
    const json attributes = json::array({json::object(), json::object()});
    const struct {
        json input;
        // In the third case the start is an hour ahead and the missing end defaults to the
        // present. In the fourth the end is 100 days back and the missing start defaults to 90
        // days back. Each range is reversed only through its default.
        std::string code;
    } cases[] = {
        {{{"NextToken", 5}, {"MaxResults", 0}, {"EventCategory", "x"}},
         "InvalidEventCategoryException"},
        {{{"NextToken", 5}, {"StartTime", "x"}, {"MaxResults", 0}}, "InvalidMaxResultsException"},
        {{{"NextToken", 5}, {"LookupAttributes", attributes}, {"StartTime", now + 3600}},
         "InvalidTimeRangeException"},
        {{{"NextToken", 5}, {"LookupAttributes", attributes}, {"EndTime", now - 100 * 86400}},
         "InvalidTimeRangeException"},
        {{{"NextToken", 5}, {"LookupAttributes", attributes}}, "InvalidLookupAttributesException"},
        {{{"NextToken", std::string(4097, 'a')}, {"StartTime", now - 60}},
         "InvalidNextTokenException"},
    };
    for (const auto& [input, code] : cases) {
        SCOPED_TRACE(input.dump());
        // The colon is compared as well, so a longer code that merely begins with the expected one
        // does not pass.
        EXPECT_EQ(history.refusal(input).substr(0, code.size() + 1), code + ":");
    }
}

// Calls the trail directly, because the fixture's `lookup` moves the clock and would open a new
// second each time.
TEST(History, TwoLookupsPerSecondAndRegion) {
    History history;
    const std::string east = "us-east-1";
    const std::string west = "us-west-2";
    history.trail->lookup(east, {});
    history.trail->lookup(east, {});
    try {
        history.trail->lookup(east, {});
        ADD_FAILURE() << "the third lookup was admitted";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "ThrottlingException");
        EXPECT_EQ(error.message,
                  "LookupEvents permits two requests per second per account and region");
        EXPECT_EQ(error.status, 400);
    }
    // The east region has used up its allowance, yet the west one is admitted, since each region
    // has its own count.
    EXPECT_NO_THROW(history.trail->lookup(west, {}));
    // A refused request is not counted.
    EXPECT_THROW(
        history.trail->lookup(west, routes::cloudtrail::lookup_events({{"MaxResults", 0}})),
        AwsError);
    // This is the second lookup admitted in the west. Had the refused request been counted, it
    // would be the third and be throttled.
    EXPECT_NO_THROW(history.trail->lookup(west, {}));
    history.clock->advance(std::chrono::seconds(1));
    // A new second clears the count for the east region.
    EXPECT_NO_THROW(history.trail->lookup(east, {}));
}

TEST(History, TheLookupsAdmittedPerSecondAreASetting) {
    // {setting, lookups admitted in one second}; 0 admits one, as a setting of 1 does.
    const std::pair<std::uint32_t, int> cases[] = {{5, 5}, {1, 1}, {0, 1}};
    for (const auto& [setting, admitted] : cases) {
        // A new fixture for each setting starts with an empty throttle, so no count carries over
        // from the case before.
        History history;
        history.trail->set_lookups_per_second(setting);
        const std::string east = "us-east-1";
        for (int i = 0; i < admitted; ++i) {
            EXPECT_NO_THROW(history.trail->lookup(east, {})) << setting << " " << i;
        }
        try {
            history.trail->lookup(east, {});
            ADD_FAILURE() << "lookup " << admitted + 1 << " was admitted under " << setting;
        } catch (const AwsError& error) {
            // The text is fixed and speaks of two requests whatever the setting, so it is the same
            // for all three cases.
            EXPECT_EQ(error.message,
                      "LookupEvents permits two requests per second per account and region");
        }
        history.clock->advance(std::chrono::seconds(1));
        EXPECT_NO_THROW(history.trail->lookup(east, {})) << setting;
    }
}

// The journal history takes a wider view than a lookup: e1 is returned although it belongs to the
// other region and is not a management event. The "resource" record is left out.
TEST(History, JournalHistoryForPolicyGeneration) {
    History history;
    history.event("2027-01-15T07:00:00+00:00");
    history.event("2027-01-15T07:00:01+00:00",
                  {{"awsRegion", "us-west-2"}, {"managementEvent", false}});
    history.event("2027-01-15T07:00:02+00:00");
    history.hub->append("r", "resource", {{"eventTime", "2027-01-15T07:00:00.5+00:00"}}, false);
    audit_history::JournalHistory journal(history.hub);
    auto at = [](const char* text) { return *models::date_time::parse_rfc3339(text); };
    auto found = journal.records(at("2027-01-15T07:00:00Z"), at("2027-01-15T07:00:02Z"));
    // The end of the range is exclusive: e2, at exactly 07:00:02, is not returned. The results run
    // oldest first, the reverse of a lookup.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["eventID"], "e0");
    EXPECT_EQ(found[1]["eventID"], "e1");
    EXPECT_EQ(journal.coverage(), (models::policy_generation::HistoryCoverage{{}, 90, true}));
}

TEST(History, Username) {
    struct Case {
        json identity;
        std::optional<std::string> name;
    };
    // A "userName" wins over the ARN. An empty one counts as absent, and a "Root" identity then
    // yields nothing, since the ARN is used for "AssumedRole" alone. An identity that is not an
    // object is tolerated.
    const Case cases[] = {
        {{{"userName", "alice"}, {"type", "AssumedRole"}, {"arn", "a/b"}}, "alice"},
        {{{"type", "AssumedRole"}, {"arn", "arn:aws:sts::1:assumed-role/r/s1"}}, "s1"},
        {{{"type", "AssumedRole"}, {"arn", "no-slash"}}, "no-slash"},
        {{{"userName", ""}, {"type", "Root"}, {"arn", "arn:aws:iam::1:root"}}, std::nullopt},
        {"text", std::nullopt},
    };
    for (const auto& [identity, name] : cases) {
        EXPECT_EQ(username(identity), name) << identity.dump();
    }
}

TEST(History, ALookupReadsNewestFirstAndStopsOnceItsPageIsFull) {
    // Older events' payloads are overwritten on disk with text that passes every quick check but
    // does not parse: a lookup that read past its page would fail.
    test_support::TempDirectory dir;
    // A journal on disk is used because the test must damage stored bytes behind the journal's
    // back.
    auto journal = journal::Journal::open(dir.path(), "123456789012", 10'000'000);
    auto clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(start_seconds)));
    auto hub = Observability::create(ObservabilityConfig{}, "123456789012",
                                     RegionCatalog({Region("us-east-1")}), clock,
                                     std::make_shared<ids::SequentialIds>(), journal);
    // e0 to e99 share one time and e100 to e199 another, 30 seconds later. The page of 50 and its
    // one extra record are therefore filled from the newer half.
    for (int i = 0; i < 200; ++i) {
        hub->append("e" + std::to_string(i), "audit",
                    {{"eventID", "e" + std::to_string(i)},
                     {"eventTime", "2027-01-15T07:00:" + std::string(i < 100 ? "00" : "30") + "Z"},
                     {"awsRegion", "us-east-1"},
                     {"managementEvent", true},
                     {"eventName", "CreateQueue"}},
                    false);
    }
    std::uint64_t damaged_end = 0;
    // Walks down from sequence 100 to find the furthest byte that these older records occupy.
    // Everything before it can be overwritten without touching the newer half.
    journal->reads().newest_first(100, [&](const journal::StoredRecord& record, std::int64_t) {
        damaged_end = std::max(damaged_end, record.place().offset + record.place().length);
        return true;
    });
    ASSERT_GT(damaged_end, 0u);
    // The text contains the needles for region, management flag and event name, so the quick
    // search lets it through, but the opened object is never closed and the parse fails.
    const std::string junk = R"({"managementEvent":true,"awsRegion":"us-east-1","eventName":"CreateQueue",)";
    std::string filler;
    while (filler.size() < damaged_end) filler += junk;
    // Cut to the exact length, so the write ends where the last damaged record ends and later
    // records keep their bytes.
    filler.resize(damaged_end);
    const auto segment = dir / "00000000000000000001.journal";
    int fd = ::open(segment.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, filler.data(), filler.size(), 0), static_cast<ssize_t>(filler.size()));
    ::close(fd);

    EventHistory trail(hub);
    json reply;
    // Runs once without and once with an attribute filter, since the filter adds a needle and a
    // check on the parsed event; neither may make the walk go further.
    for (auto query : {json{{"MaxResults", 50}}, json{{"MaxResults", 50}, {"LookupAttributes",
                           {{{"AttributeKey", "EventName"}, {"AttributeValue", "CreateQueue"}}}}}}) {
        clock->advance(std::chrono::seconds(1));
        reply = trail.lookup("us-east-1", routes::cloudtrail::lookup_events(query));
        ASSERT_EQ(reply["Events"].size(), 50u);
        EXPECT_EQ(reply["Events"][0]["EventId"], "e199");
        // The page holds e199 to e150. e149 is the extra candidate behind the token, and the walk
        // ends at the next record, whose time is no later than that of e149.
        EXPECT_EQ(reply["Events"][49]["EventId"], "e150");
        EXPECT_TRUE(reply.contains("NextToken"));
    }
}

}  // namespace
}  // namespace quoravin::services::cloudtrail
