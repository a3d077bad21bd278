/*
 * Checks the hub against an in-memory journal: the size bound on payloads, the choice of
 * destinations, and the scopes that tie an observer and a decision list to the current thread. A
 * test that inspects records makes the journal itself, passes it to hub() and reads it back after
 * append. Records build up in that journal, so the expected counts depend on the order of the
 * appends.
 */
#include "services/observability/observability.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quoravin::services::observability {
namespace {

// Runs on a manual clock and sequential ids, so results do not depend on real time or random ids.
// The private journal made for a null argument suits tests that read no records.
std::shared_ptr<Observability> hub(ObservabilityConfig config,
                                   std::shared_ptr<journal::Journal> journal = nullptr) {
    if (!journal) journal = journal::Journal::memory("123456789012", 10'000'000);
    return Observability::create(
        std::move(config), "123456789012", RegionCatalog({Region("us-east-1")}),
        std::make_shared<clock::ManualClock>(), std::make_shared<ids::SequentialIds>(), journal);
}

// Each parameter byte is an 'x', which JSON does not escape, so raising the argument by one
// lengthens the dumped text by exactly one byte: with the bound measured at 3000, 3001 is one byte
// over.
nlohmann::json audit_payload(std::size_t parameter_bytes) {
    return nlohmann::json{{"eventID", "e"},
                          {"readOnly", false},
                          {"managementEvent", true},
                          {"requestParameters", {{"p", std::string(parameter_bytes, 'x')}}},
                          {"resources", nlohmann::json::array({{{"ResourceName", "r"}}})},
                          {"quoravin", {{"userAgent", "boto3"}, {"schemaVersion", 1}}}};
}

TEST(Observability, PayloadAtTheBoundIsKeptOneByteMoreIsShortened) {
    const auto size = audit_payload(3000).dump().size();
    ObservabilityConfig config;
    config.max_event_bytes = size;
    auto journal = journal::Journal::memory("123456789012", 10'000'000);
    auto observability = hub(config, journal);

    observability->append("a", "audit", audit_payload(3000), false);
    EXPECT_EQ(journal->reads().records().back()->payload, audit_payload(3000));

    observability->append("b", "audit", audit_payload(3001), false);
    const auto shortened = journal->reads().records().back()->payload;
    EXPECT_EQ(shortened["requestParameters"], nlohmann::json::object());
    EXPECT_EQ(shortened["resources"], nlohmann::json::array());
    EXPECT_EQ(shortened["quoravin"]["truncated"], true);
    EXPECT_FALSE(shortened["quoravin"].contains("userAgent"));

    // Too large after the first shortening: the authorization targets go next.
    auto with_targets = audit_payload(10);
    // The action string alone is as long as the bound, so dropping the parameters, resources and
    // user agent cannot bring this payload under it.
    with_targets["quoravin"]["authorization"] = {
        {"decision", "Allowed"},
        {"targets", nlohmann::json::array({{{"action", std::string(size, 'a')}}})}};
    observability->append("c", "audit", with_targets, false);
    const auto authorization =
        journal->reads().records().back()->payload["quoravin"]["authorization"];
    EXPECT_EQ(authorization["targets"], nlohmann::json::array());
    EXPECT_EQ(authorization["truncated"], true);

    // Still too large after shortening: nothing is written.
    auto huge = audit_payload(10);
    huge["userIdentity"] = std::string(size * 2, 'u');
    try {
        observability->append("d", "audit", huge, false);
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Required audit fields exceed event bound");
        EXPECT_EQ(error.status, 500);
    }
    // Only a, b and c were written; the failed append of d left no record behind.
    EXPECT_EQ(journal->reads().records().size(), 3u);

    // Resource events shorten differently: the whole detail gives way to a truncated marker and
    // the resource list is emptied.
    nlohmann::json resource = {{"detail", {{"big", std::string(size, 'd')}}},
                               {"resources", {"arn"}}};
    observability->append("r", "resource", resource, false);
    EXPECT_EQ(journal->reads().records().back()->payload["detail"],
              (nlohmann::json{{"truncated", true}}));
    EXPECT_EQ(journal->reads().records().back()->payload["resources"], nlohmann::json::array());
}

TEST(Observability, Destinations) {
    struct Case {
        bool cloudwatch, api_events;
        const char* kind;
        nlohmann::json payload;
        std::vector<std::string> expected;
    };
    const nlohmann::json mutation = {{"readOnly", false}, {"managementEvent", true}};
    auto with = [&mutation](const char* name, nlohmann::json value) {
        auto j = mutation;
        j[name] = std::move(value);
        return j;
    };
    // An audit record reaches eventbridge only with api_events on, readOnly false, managementEvent
    // true and no errorCode; the with() cases break one condition at a time. Resource events go
    // there even with both switches off. The expected order matters too, as vectors compare
    // element by element.
    const Case cases[] = {
        {true, false, "audit", mutation, {"cloudwatch"}},
        {true, true, "audit", mutation, {"cloudwatch", "eventbridge"}},
        {false, true, "audit", mutation, {"eventbridge"}},
        {true, true, "audit", with("readOnly", true), {"cloudwatch"}},
        {true, true, "audit", with("managementEvent", false), {"cloudwatch"}},
        {true, true, "audit", with("errorCode", "AccessDenied"), {"cloudwatch"}},
        {true, false, "resource", nlohmann::json::object(), {"cloudwatch", "eventbridge"}},
        {false, false, "resource", nlohmann::json::object(), {"eventbridge"}},
        {true, true, "guest", mutation, {"cloudwatch"}},
    };
    for (const auto& c : cases) {
        ObservabilityConfig config;
        config.cloudwatch_delivery = c.cloudwatch;
        config.api_events_to_eventbridge = c.api_events;
        EXPECT_EQ(hub(config)->destinations(c.kind, c.payload), c.expected) << c.kind << c.payload;
    }
    // An intent carries no destinations; a disabled hub writes nothing.
    auto journal = journal::Journal::memory("123456789012", 10'000'000);
    hub(ObservabilityConfig{}, journal)->append("i", "audit", mutation, true);
    EXPECT_TRUE(journal->reads().records().at(0)->receipts.empty());
    ObservabilityConfig disabled;
    disabled.enabled = false;
    // Shares the journal that already holds the intent, so a count still at 1 shows that nothing
    // was added.
    hub(disabled, journal)->append("x", "audit", mutation, false);
    EXPECT_EQ(journal->reads().records().size(), 1u);
}

TEST(Observability, ScopesNestAndDecisionsGoToTheCurrentRequestOnly) {
    note_decision({"sts:AssumeRole", "arn", models::authorization::Verdict::Allowed});  // dropped
    auto outer = std::make_shared<DecisionList>();
    auto inner = std::make_shared<DecisionList>();
    auto observability = hub(ObservabilityConfig{});
    {
        ObserverScope observe(observability);
        DecisionScope scope(outer);
        note_decision({"a", "r", models::authorization::Verdict::Allowed});
        {
            // While this scope lives it hides outer, so b goes to inner alone; when it ends outer
            // is current again and receives c.
            DecisionScope nested(inner);
            note_decision({"b", "r", models::authorization::Verdict::ImplicitDeny});
        }
        note_decision({"c", "r", models::authorization::Verdict::Allowed});
        EXPECT_EQ(observer(), observability);
        // The observer and the decision list belong to the thread that opened the scopes, so a new
        // thread sees neither and its decision t is dropped.
        std::thread([] {
            EXPECT_EQ(observer(), nullptr);
            note_decision({"t", "r", {}});
        }).join();
    }
    EXPECT_EQ(observer(), nullptr);
    // Taking the decisions empties the list, hence the empty second take below. Finding just a and
    // c also shows that t did not leak in.
    auto taken = outer->take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].action, "a");
    EXPECT_EQ(taken[1].action, "c");
    EXPECT_EQ(inner->take().size(), 1u);
    EXPECT_TRUE(outer->take().empty());
}

}  // namespace
}  // namespace quoravin::services::observability
