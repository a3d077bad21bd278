/*
 * Drives an EventBridge, built on sequential ids and a hand-set clock, from publishing an entry or
 * internal event to the items queued for its targets. Rules and targets are put first, then an
 * event is published, and the result is read from the delivery queue by work id or by its pending
 * count. The tests run no delivery pass, so queued items stay pending and can be counted.
 */
#include "services/events/publication.hpp"

#include <gtest/gtest.h>

#include "services/context/context.hpp"
#include "services/events/service.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::events::service::publication_tests {
namespace {

using models::events::EventEntry;
using models::events::FailedEntry;
using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

const Region east("us-east-1");
const std::string account = "000000000000";
const std::string function = "arn:aws:lambda:us-east-1:000000000000:function:f";

// Valid by default, so that a test can break one member at a time: the type is "t", the detail an
// empty object, and bus and time are left unset, which means the default bus and the clock's time.
EventEntry entry(std::optional<std::string> source, std::optional<std::string> detail = "{}") {
    EventEntry out;
    out.source = std::move(source);
    out.detail_type = "t";
    out.detail = std::move(detail);
    return out;
}

class EventPublication : public ::testing::Test {
  protected:
    // Member initializers run before this body, so the clock and background declared further down
    // already exist here. "mine" matches on the source and "ok" on the detail, so one event can
    // match both, either or neither.
    EventPublication() {
        EventBridgeParts parts;
        parts.account = account;
        parts.ids = std::make_shared<ids::SequentialIds>();
        parts.clock = clock;
        parts.background = background;
        bridge = std::make_shared<EventBridge>(parts);
        bridge->event_buses().create_bus(east, "orders");
        put("mine", R"({"source":["my.app"]})");
        put("ok", R"({"detail":{"state":["ok"]}})");
    }

    // The target is needed as well as the rule: items are queued per target, so a rule without one
    // would match and still leave pending() at zero.
    void put(const std::string& name, const std::string& pattern, std::string bus = "default") {
        NewRule rule;
        rule.name = name;
        rule.bus = std::move(bus);
        rule.event_pattern = pattern;
        bridge->put_rule(east, rule);
        bridge->put_targets(east, rule.bus, name, {{"t", function, {}, {}, {}}});
    }
    // Throws if publish returned a FailedEntry, so a test using it stops at a refused entry
    // instead of going on without an id.
    std::string published(const EventEntry& entry) {
        return std::get<std::string>(bridge->publish(east, 0, entry));
    }
    std::uint64_t pending() { return bridge->deliveries().status()["pending"]; }

    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime{std::chrono::milliseconds(1'700'000'000'750)});
    std::shared_ptr<test_support::ManualBackground> background =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<EventBridge> bridge;
};

TEST_F(EventPublication, EntriesAreRefusedOneByOneWithTheirReasons) {
    const auto required = [](const char* member) {
        return "Parameter " + std::string(member) + " is not valid. Reason: " + member +
               " is a required argument.";
    };
    auto no_type = entry("my.app");
    no_type.detail_type.reset();
    auto on_nowhere = entry("my.app");
    on_nowhere.bus = "nowhere";
    const struct {
        EventEntry entry;
        std::string code, message;
    } refusals[] = {
        {entry(std::nullopt), "InvalidArgument", required("Source")},
        {entry("aws.s3"), "NotAuthorizedForSourceException",
         "Reserved sources require a trusted internal producer"},
        {entry("quoravin.sns"), "NotAuthorizedForSourceException",
         "Reserved sources require a trusted internal producer"},
        {no_type, "InvalidArgument", required("DetailType")},
        {entry("my.app", std::nullopt), "InvalidArgument", required("Detail")},
        {entry("my.app", "[]"), "InvalidArgument",
         "Parameter Detail is not valid. Reason: Detail is malformed."},
        {entry("my.app", "5"), "InvalidArgument",
         "Parameter Detail is not valid. Reason: Detail is malformed."},
        {entry("my.app", std::string(200, '[')), "InvalidArgument",
         "Parameter Detail is not valid. Reason: Detail is malformed."},
        {on_nowhere, "ResourceNotFoundException", "Event bus nowhere does not exist."},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(bridge->publish(east, 3, c.entry),
                  (std::variant<std::string, FailedEntry>(FailedEntry{"3", c.code, c.message})))
            << c.message;
    }
    EXPECT_EQ(pending(), 0u);
    // The reserved prefix includes the dot and is matched by case, so `aws` and `AWS.s3` pass. An
    // empty source counts as given, unlike the missing one above.
    for (const char* accepted : {"aws", "AWS.s3", ""}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(bridge->publish(east, 0, entry(accepted))))
            << accepted;
    }
}

TEST_F(EventPublication, TheEnvelopeGoesToEachMatchingRuleOnceAndAPassIsAsked) {
    auto timed = entry("my.app", R"({"state":"ok"})");
    timed.resources = {"r1"};
    // 2030-01-01T00:00:00.900+02:00, written in UTC with whole seconds.
    timed.time_ms = 1'893'448'800'900;
    // Both rules match, one by source and one by state, giving two items; yet one pass is asked
    // for the whole event, not one per rule.
    const auto id = published(timed);
    EXPECT_EQ(pending(), 2u);
    EXPECT_EQ(background->pending(), 1u);
    const auto queued = bridge->deliveries().item(delivery::Delivery::work_id(
        {{"id", id}}, "arn:aws:events:us-east-1:000000000000:rule/mine", "t"));
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->event->value, (json{{"account", account},
                                          {"detail", {{"state", "ok"}}},
                                          {"detail-type", "t"},
                                          {"id", id},
                                          {"region", "us-east-1"},
                                          {"resources", {"r1"}},
                                          {"source", "my.app"},
                                          {"time", "2029-12-31T22:00:00Z"},
                                          {"version", "0"}}));
    // Both rules' items share the one event.
    EXPECT_EQ(bridge->deliveries()
                  .item(delivery::Delivery::work_id(
                      {{"id", id}}, "arn:aws:events:us-east-1:000000000000:rule/ok", "t"))
                  ->event,
              queued->event);

    // Without a time the clock's, its fraction dropped.
    const auto now_id = published(entry("my.app"));
    // 1,700,000,000,750 ms becomes 1,700,000,000 s: the 750 ms are cut off, not rounded up.
    EXPECT_EQ(bridge->deliveries()
                  .item(delivery::Delivery::work_id(
                      {{"id", now_id}}, "arn:aws:events:us-east-1:000000000000:rule/mine", "t"))
                  ->event->value["time"],
              "2023-11-14T22:13:20Z");

    // Nothing matches: nothing queued, no pass asked.
    const auto before = background->pending();
    // Fails both patterns. The count stays at 3: two items from the first event and one from the
    // second, whose empty detail matched "mine" alone.
    published(entry("other.app", R"({"state":"no"})"));
    EXPECT_EQ(pending(), 3u);
    EXPECT_EQ(background->pending(), before);
}

TEST_F(EventPublication, DisabledScheduleOnlyAndUnreadablePatternsReceiveNothing) {
    const json event = {{"source", "my.app"}, {"detail", json::object()}};
    models::events::Rule rule;
    rule.event_pattern = R"({"source":["my.app"]})";
    EXPECT_TRUE(accepts(rule, event));
    rule.state = models::events::RuleState::Disabled;
    EXPECT_FALSE(accepts(rule, event));
    rule.state = models::events::RuleState::Enabled;
    // Valid JSON but not an object, so reading the pattern fails; `accepts` turns that into false
    // rather than letting the error out.
    rule.event_pattern = "[1]";
    EXPECT_FALSE(accepts(rule, event));
    rule.event_pattern.reset();
    rule.schedule_expression = "rate(1 minute)";
    EXPECT_FALSE(accepts(rule, event));

    bridge->set_rule_state(east, std::nullopt, "mine", models::events::RuleState::Disabled);
    published(entry("my.app"));
    EXPECT_EQ(pending(), 0u);
    // Put again with another pattern: matched by the new one, not a cached old one.
    NewRule again;
    again.name = "mine";
    again.event_pattern = R"({"source":["your.app"]})";
    // Putting the rule again enables it and keeps its target: no put_targets follows, yet
    // `your.app` queues one item below.
    bridge->put_rule(east, again);
    published(entry("my.app"));
    EXPECT_EQ(pending(), 0u);
    published(entry("your.app"));
    EXPECT_EQ(pending(), 1u);
}

TEST_F(EventPublication, InternalEventsReachOnlyTheDefaultBusAndCarryTheirLineage) {
    // This rule would match any source, since every string starts with the empty prefix. It sits
    // on another bus, so the single pending item further down shows that internal events stay on
    // the default one.
    put("everything", R"({"source":[{"prefix":""}]})", "orders");
    put("internal", R"({"source":["aws.s3"]})");
    const json event = {{"account", account},
                        {"region", "us-east-1"},
                        {"id", "i-1"},
                        {"source", "aws.s3"},
                        {"detail", json::object()}};
    const auto with = [&](const char* member, json value) {
        auto changed = event;
        changed[member] = std::move(value);
        return changed;
    };
    // The first four each spoil one member of a valid envelope: a region other than the one
    // passed, another account, an id that is not text, a detail that is not an object. The last is
    // not an object itself.
    for (const auto& bad : {with("region", "eu-west-1"), with("account", "111111111111"),
                            with("id", 5), with("detail", json::array()), json::array()}) {
        EXPECT_EQ(refusal_of([&] { bridge->publish_internal("us-east-1", bad); }),
                  (Refusal{"ValidationException", "Invalid internal event envelope", 400}))
            << bad.dump();
    }
    {
        // The lineage comes from the surrounding context, not from a parameter. The inner block
        // ends the scope, so this lineage applies to this one publish.
        context::ContextScope scope({"request", {"arn:aws:events:us-east-1:1:rule/x"}, ""});
        bridge->publish_internal("us-east-1", event);
    }
    const auto item = bridge->deliveries().item(delivery::Delivery::work_id(
        event, "arn:aws:events:us-east-1:000000000000:rule/internal", "t"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->lineage,
              (std::vector<std::string>{"arn:aws:events:us-east-1:1:rule/x",
                                        "arn:aws:events:us-east-1:000000000000:rule/internal"}));
    EXPECT_EQ(pending(), 1u);
    // No pass is asked: the delivery loop sends it.
    EXPECT_EQ(background->pending(), 0u);

    // An event that already passed the rule is a loop: refused and counted.
    context::ContextScope scope({"", item->lineage, ""});
    // The new id i-2 rules out the item already queued as the cause: what is refused is the
    // lineage, which now holds the internal rule's ARN.
    EXPECT_EQ(refusal_of([&] { bridge->publish_internal("us-east-1", with("id", "i-2")); }),
              (Refusal{"AutomationLoop", "Event routing lineage rejected", 400}));
    EXPECT_EQ(bridge->deliveries().status(),
              (json{{"deadLetters", 0}, {"loopFailures", 1}, {"pending", 1}}));
}

}  // namespace
}  // namespace quoravin::services::events::service::publication_tests
