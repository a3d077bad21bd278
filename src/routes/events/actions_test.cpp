/*
 * Checks which action and resource pairs each kind of EventBridge operation yields, through a
 * table of inputs and expected targets run in one scope, and then the refusals for a required
 * member that is absent or of the wrong type.
 */
#include "routes/events/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/action_targets.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::events::actions {
namespace {

using nlohmann::json;

TEST(EventsTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "000000000000"};
    const std::string arn = "arn:aws:events:us-east-1:000000000000:";
    // The entries hold a named bus, no name, a name that is a number, and a repeat of the first.
    // The middle two fall to the default bus and the repeat is dropped, so two targets are
    // expected.
    const json three_entries = {{"Entries",
                                 {{{"EventBusName", "orders"}},
                                  json::object(),
                                  {{"EventBusName", 5}},
                                  {{"EventBusName", "orders"}}}}};
    // An empty Targets means an operation that is known but names no resource, as PutEvents
    // without entries; std::nullopt means an operation that has no row, as TagResource.
    const test_support::TargetCase cases[] = {
        {"PutRule", {{"Name", "r1"}}, Targets{{"events:PutRule", arn + "rule/r1"}}},
        {"PutRule",
         {{"Name", "r1"}, {"EventBusName", "default"}},
         Targets{{"events:PutRule", arn + "rule/r1"}}},
        {"PutRule",
         {{"Name", "r1"}, {"EventBusName", arn + "event-bus/orders"}},
         Targets{{"events:PutRule", arn + "rule/orders/r1"}}},
        {"PutRule",
         {{"Name", "r1"}, {"EventBusName", ""}},
         Targets{{"events:PutRule", arn + "rule//r1"}}},
        {"PutTargets",
         {{"Rule", "r1"}, {"EventBusName", "orders"}},
         Targets{{"events:PutTargets", arn + "rule/orders/r1"}}},
        {"CreateEventBus",
         {{"Name", "orders"}},
         Targets{{"events:CreateEventBus", arn + "event-bus/orders"}}},
        {"DescribeEventBus", json::object(),
         Targets{{"events:DescribeEventBus", arn + "event-bus/default"}}},
        {"DeleteEventBus",
         {{"Name", arn + "event-bus/x"}},
         Targets{{"events:DeleteEventBus", arn + "event-bus/x"}}},
        {"ListRules", json::object(), Targets{{"events:ListRules", "*"}}},
        {"PutEvents", json::object(), Targets{}},
        {"PutEvents", three_entries,
         Targets{{"events:PutEvents", arn + "event-bus/default"},
                 {"events:PutEvents", arn + "event-bus/orders"}}},
        {"TagResource", json::object(), std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    EXPECT_EQ(test_support::refusal_of([&] {
                  targets("DescribeRule", scope, Input(json{{"EventBusName", "orders"}}));
              }).message,
              "The request must contain the parameter Name");
    // A "Rule" of the wrong type is refused with the same message as one that is absent.
    EXPECT_EQ(test_support::refusal_of([&] {
                  targets("RemoveTargets", scope, Input(json{{"Rule", 5}}));
              }).message,
              "The request must contain the parameter Rule");
}

}  // namespace
}  // namespace quoravin::routes::events::actions
