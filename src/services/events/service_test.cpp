/*
 * Drives the rule, target and bus calls of EventBridge directly, on a service given just an
 * account, an id source and a manual clock. The fixture builds a new service for each test and
 * puts rule r1 on the default bus, and the tests then give that rule targets, change them and read
 * them back. Neither start nor start_delivery is called, so stores, the delivery loop and the
 * schedule timers stay out of these tests. Refusals are caught by refusal_of and compared whole,
 * or by message or code alone.
 */
#include "services/events/service.hpp"

#include <gtest/gtest.h>

#include "services/ids/id_source.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::events::service {
namespace {

using test_support::Refusal;
using test_support::refusal_of;

// The ARNs written out below repeat this region and the account; a change here alone makes the
// ownership checks refuse targets that the tests expect to be stored.
const Region east("us-east-1");
const std::string account = "000000000000";

class EventsService : public ::testing::Test {
  protected:
    EventsService() {
        // The other parts keep their defaults and no with_ setter is called; the case expecting
        // "Messaging target adapters are unavailable" depends on that.
        EventBridgeParts parts;
        parts.account = account;
        parts.ids = std::make_shared<ids::SequentialIds>();
        parts.clock = std::make_shared<clock::ManualClock>(
            clock::WallTime{std::chrono::seconds(1'700'000'000)});
        // No shared_ptr owns this service, so shared_from_this would throw std::bad_weak_ptr here;
        // a test of anything that needs it has to hold the service in a shared_ptr.
        bridge = std::make_unique<EventBridge>(parts);
        NewRule rule;
        rule.name = "r1";
        rule.event_pattern = R"({"source":["x"]})";
        bridge->put_rule(east, rule);
    }

    // Filled by position, so the order of Target's members matters; the optional ones start empty
    // and a case sets just those it is about.
    static Target to(const std::string& id, const std::string& arn) {
        return {id, arn, std::nullopt, std::nullopt, std::nullopt};
    }
    // Reads r1 back in stored order, each target as its id and the part of its ARN after the last
    // colon: A on "...:function:a" gives "A=a".
    std::vector<std::string> target_ids() {
        std::vector<std::string> out;
        for (const auto& each : bridge->rule(east, std::nullopt, "r1").targets) {
            out.push_back(each.id + "=" + each.arn.substr(each.arn.rfind(':') + 1));
        }
        return out;
    }

    std::unique_ptr<EventBridge> bridge;
};

const std::string function = "arn:aws:lambda:us-east-1:000000000000:function:";

TEST_F(EventsService, PutTargetsMergesByIdAndStoresNothingOfARefusedRequest) {
    bridge->put_targets(east, std::nullopt, "r1",
                        {to("A", function + "a"), to("B", function + "b")});
    // B is replaced where it stands and C goes to the end, hence A, b2, C and not A, C, b2.
    bridge->put_targets(east, std::nullopt, "r1",
                        {to("B", function + "b2"), to("C", function + "c")});
    EXPECT_EQ(target_ids(), (std::vector<std::string>{"A=a", "B=b2", "C=c"}));
    // D is acceptable by itself, but comes in one request with an E that is not.
    EXPECT_EQ(refusal_of([&] {
                  bridge->put_targets(east, std::nullopt, "r1",
                                      {to("D", function + "d"), to("E", "arn:aws:s3:::b")});
              }).message,
              "Target E has unsupported Arn arn:aws:s3:::b (Lambda functions, state machines, SNS "
              "topics and SQS queues are supported)");
    // Three stored targets and three new ids would make six, one over targets_per_rule.
    EXPECT_EQ(refusal_of([&] {
                  bridge->put_targets(
                      east, std::nullopt, "r1",
                      {to("D", function + "d"), to("E", function + "e"), to("F", function + "f")});
              }),
              (Refusal{"LimitExceededException",
                       "The requested resource exceeds the maximum number allowed (5 targets per "
                       "rule).",
                       400}));
    // Read after both refusals: D was in each request and must not have been kept.
    EXPECT_EQ(target_ids(), (std::vector<std::string>{"A=a", "B=b2", "C=c"}));
    // An id the rule does not hold is passed over, and B is still removed.
    bridge->remove_targets(east, std::nullopt, "r1", {"B", "nothing"});
    EXPECT_EQ(target_ids(), (std::vector<std::string>{"A=a", "C=c"}));
}

TEST_F(EventsService, TargetChecks) {
    const std::string queue = "arn:aws:sqs:us-east-1:000000000000:";
    const std::string group = "arn:aws:logs:us-east-1:000000000000:log-group:";
    // Takes the target by value and returns the changed copy, so a case can be built inside the
    // table.
    const auto with = [](Target target, auto change) {
        change(target);
        return target;
    };
    // Messages are compared in full, down to the non-ASCII dash in "1–100". The 200 nested arrays
    // are balanced, so it is their depth that gets them refused.
    const struct {
        Target target;
        std::string message;
    } cases[] = {
        {to("bad id", function + "f"),
         "1 validation error detected: Value 'bad id' at 'Targets.Id' failed to satisfy "
         "constraint"},
        {with(to("t", function + "f"),
              [](Target& t) {
                  // Each value is well formed alone; having both is what is refused.
                  t.input = "{}";
                  t.input_path = "$";
              }),
         "Target t: only one of Input and InputPath is allowed"},
        {with(to("t", function + "f"), [](Target& t) { t.input = "{"; }),
         "Target t: Input is not valid JSON"},
        {with(to("t", function + "f"),
              [](Target& t) { t.input = std::string(200, '[') + std::string(200, ']'); }),
         "Target t: Input is not valid JSON"},
        {with(to("t", function + "f"), [](Target& t) { t.input_path = "detail"; }),
         "Target t: InputPath detail is not valid"},
        {with(to("t", function + "f"), [](Target& t) { t.sqs_message_group_id = "g"; }),
         "SqsParameters are only supported for SQS targets"},
        {with(to("t", queue + "q"), [](Target& t) { t.sqs_message_group_id = "a b"; }),
         "SQS MessageGroupId must contain 1–100 printable ASCII characters"},
        {to("t", "arn:aws:sqs:us-east-1:111111111111:q"),
         "Messaging targets must belong to this account"},
        {to("t", queue + std::string(81, 'q')), "Invalid messaging target resource name"},
        {to("t", queue + ".fifo"), "Invalid messaging target resource name"},
        {to("t", "arn:aws:sns:us-east-1:000000000000:" + std::string(257, 't')),
         "Invalid messaging target resource name"},
        // The name passes; the adapters are what is missing here.
        {to("t", queue + std::string(80, 'q') + ".fifo"),
         "Messaging target adapters are unavailable"},
        {to("t", "arn:aws:logs:eu-west-1:000000000000:log-group:/app"),
         "Logs targets must belong to this account and region"},
        {to("t", group), "Invalid Logs target ARN"},
        {to("t", group + ":*"), "Invalid Logs target ARN"},
        {to("t", group + "/app web"), "Invalid Logs target ARN"},
    };
    // The cases share r1. As each is refused, they never add up to the target limit, and the check
    // at the end finds g alone.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { bridge->put_targets(east, std::nullopt, "r1", {c.target}); }),
                  (Refusal{"ValidationException", c.message, 400}))
            << c.target.arn;
    }
    // A wrong target on a rule that does not exist reports the target.
    EXPECT_EQ(refusal_of([&] {
                  bridge->put_targets(east, std::nullopt, "none", {to("t", "x")});
              }).message.substr(0, 8),
              "Target t");
    // The trailing ":*" is accepted after a group name, though not in place of one as in the cases
    // above; target_ids cuts at the last colon and so shows "*".
    bridge->put_targets(east, std::nullopt, "r1", {to("g", group + "/app/web:*")});
    EXPECT_EQ(target_ids(), (std::vector<std::string>{"g=*"}));
}

TEST_F(EventsService, BusesAndRulesResolveByNameOrArn) {
    const std::string arn = "arn:aws:events:us-east-1:000000000000:event-bus/";
    // The bus name itself holds a slash, so the lookup by ARN must take everything after
    // "event-bus/" and not just the last segment.
    bridge->event_buses().create_bus(east, "a/b");
    EXPECT_EQ(bridge->event_buses().bus(east, arn + "a/b").name, "a/b");
    // The other region and account in this ARN do not matter: the name is looked up in the region
    // of the call, and the answer carries the service's own account.
    EXPECT_EQ(bridge->event_buses()
                  .bus(east, "arn:aws:events:eu-west-1:111111111111:event-bus/default")
                  .arn,
              arn + "default");
    EXPECT_EQ(refusal_of([&] { bridge->event_buses().bus(east, "arn:aws:events:nope"); }).message,
              "Event bus arn:aws:events:nope does not exist.");
    // The refusal gives the bare name even though the bus was named by ARN.
    EXPECT_EQ(refusal_of([&] { bridge->event_buses().delete_bus(east, arn + "default"); }).message,
              "Cannot delete event bus default.");
    // The default bus counts as existing although nobody created it.
    EXPECT_EQ(refusal_of([&] { bridge->event_buses().create_bus(east, "default"); }).code,
              "ResourceAlreadyExistsException");
    std::vector<std::string> listed;
    // The prefix leaves out "a/b" and keeps the implicit default bus, which is listed like a
    // created one.
    for (const auto& bus : bridge->event_buses().buses(east, std::string("de")))
        listed.push_back(bus.name);
    EXPECT_EQ(listed, std::vector<std::string>{"default"});
    NewRule both;
    both.name = "both";
    both.bus = arn + "default";
    both.event_pattern = "{}";
    both.schedule_expression = "rate(1 minute)";
    // A rule's ARN names its bus unless that is the default one: "rule/both" here, "rule/a/b/both"
    // further down.
    EXPECT_EQ(bridge->put_rule(east, both).arn, "arn:aws:events:us-east-1:000000000000:rule/both");
    both.bus = "a/b";
    EXPECT_EQ(refusal_of([&] { bridge->put_rule(east, both); }).message,
              "ScheduleExpression is supported only on the default event bus.");
    // With the schedule gone the pattern remains, which a custom bus accepts; the rule of the same
    // name on the default bus is a separate one.
    both.schedule_expression.reset();
    EXPECT_EQ(bridge->put_rule(east, both).arn,
              "arn:aws:events:us-east-1:000000000000:rule/a/b/both");
    // Putting a rule again keeps its targets.
    bridge->put_targets(east, std::nullopt, "r1", {to("A", function + "a")});
    NewRule again;
    again.name = "r1";
    again.schedule_expression = "rate(5 minutes)";
    // The second put has a schedule and no pattern, unlike the first, and names no targets; the
    // one stored before is still there.
    EXPECT_EQ(bridge->put_rule(east, again).targets.size(), 1u);
    EXPECT_EQ(refusal_of([&] { bridge->delete_rule(east, std::nullopt, "r1"); }).message,
              "Rule can't be deleted since it has targets.");
    // Deleting a rule that does not exist is no error; an exception here would fail the test.
    bridge->delete_rule(east, std::nullopt, "absent");
}

}  // namespace
}  // namespace quoravin::services::events::service
