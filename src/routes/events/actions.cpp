/*
 * Turns one EventBridge operation and its input into the action and resource pairs to be
 * authorized. The operation is matched by exact name to a family, the members that family needs
 * are read, and the ARNs are built through bus and rule. A required member that is missing ends
 * the call with a refusal. An operation outside the families gives no value at all, which is not
 * the same as the empty list that PutEvents gives without entries.
 */
#include "routes/events/actions.hpp"

#include <algorithm>
#include <array>

#include "models/iam/acting.hpp"

namespace quoravin::routes::events::actions {

using routes::actions::add_passed_role;
using routes::actions::same;
using routes::actions::target;

namespace {

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& names, std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

constexpr std::array<std::string_view, 5> named_rule_operations{
    "PutRule", "DeleteRule", "DescribeRule", "EnableRule", "DisableRule"};
constexpr std::array<std::string_view, 3> target_operations{"PutTargets", "RemoveTargets",
                                                            "ListTargetsByRule"};
constexpr std::array<std::string_view, 3> account_operations{"ListRules", "ListEventBuses",
                                                             "TestEventPattern"};

}  // namespace

std::string bus(const Scope& scope, const std::optional<std::string>& name) {
    const auto text = name.value_or("default");
    // An ARN keeps its own region and account, while "orders" takes the scope's and ends in
    // "event-bus/orders".
    if (text.size() > 3 && text.starts_with("arn:")) return text;
    return scope.arn("events", "event-bus/" + text);
}

std::string rule(const Scope& scope, const std::optional<std::string>& bus, std::string_view name) {
    if (bus) {
        const auto slash = bus->rfind('/');
        const auto segment = slash == std::string::npos ? *bus : bus->substr(slash + 1);
        // The plain name "orders" and an ARN ending in "event-bus/orders" both leave "orders"
        // here, so either spelling reaches the same rule ARN. An empty bus text is not "default"
        // and gives "rule//r1".
        if (segment != "default") {
            return scope.arn("events", "rule/" + segment + "/" + std::string(name));
        }
    }
    return scope.arn("events", "rule/" + std::string(name));
}

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (listed_in(named_rule_operations, operation)) {
        const auto bus_text = input.text("EventBusName");
        auto out = same("events", operation, rule(scope, bus_text, input.required("Name")));
        if (operation == "PutRule") {
            namespace acting = models::iam::acting;
            add_passed_role(out, acting::site("events", "PutRule", acting::pass_role_action), input,
                            "RoleArn");
        }
        return out;
    }
    if (listed_in(target_operations, operation)) {
        const auto bus_text = input.text("EventBusName");
        return same("events", operation, rule(scope, bus_text, input.required("Rule")));
    }
    if (operation == "CreateEventBus" || operation == "DeleteEventBus") {
        return same("events", operation, bus(scope, input.required("Name")));
    }
    if (operation == "DescribeEventBus") {
        return same("events", operation, bus(scope, input.text("Name")));
    }
    if (listed_in(account_operations, operation)) return same("events", operation, "*");
    if (operation == "PutEvents") {
        std::vector<std::string> buses;
        const auto& object = input.object();
        if (const auto entries = object.find("Entries");
            entries != object.end() && entries->is_array()) {
            for (const auto& entry : *entries) {
                std::optional<std::string> name;
                if (entry.is_object()) {
                    if (const auto found = entry.find("EventBusName");
                        found != entry.end() && found->is_string()) {
                        name = found->get<std::string>();
                    }
                }
                // An entry that is no object, or whose bus name is missing or not a string, leaves
                // the name unset and so counts to the default bus.
                buses.push_back(bus(scope, name));
            }
        }
        // std::unique drops only neighbouring repeats, so the sort has to come first: orders,
        // default, default, orders ends as default, orders.
        std::sort(buses.begin(), buses.end());
        buses.erase(std::unique(buses.begin(), buses.end()), buses.end());
        Targets out;
        for (auto& each : buses) out.push_back(target("events:PutEvents", std::move(each)));
        return out;
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::events::actions
