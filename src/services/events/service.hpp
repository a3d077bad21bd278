// EventBridge: the service object over the rule book (custom buses, rules and their targets) and
// the delivery queue. Every region has an implicit bus "default" that is never stored. Built
// once by its factory and shared by its request layer and the services that will put events on
// it; safe for concurrent calls. Mutations answer once durable; a refusal changes nothing.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/events/records.hpp"
#include "services/clock/clock.hpp"
#include "services/events/book.hpp"
#include "services/events/delivery.hpp"

namespace quoravin::services {
namespace ids {
class IdSource;
}
namespace background {
class Background;
}
}  // namespace quoravin::services

namespace quoravin::services::events::service {

using models::events::EventBus;
using models::events::Rule;
using models::events::RuleState;
using models::events::Target;
using models::region::Region;

// What the assembly hands to the service.
struct EventBridgeParts {
    std::string account;
    std::shared_ptr<const ids::IdSource> ids;
    std::shared_ptr<const clock::Clock> clock;
    std::shared_ptr<background::Background> background;
    std::shared_ptr<const invocation::FunctionInvocation> functions;
    std::shared_ptr<const invocation::ExecutionLaunch> executions;
};

// A PutRule request as the request layer decoded it.
struct NewRule {
    std::string name;
    std::string bus = "default";  // a name or an ARN
    std::optional<std::string> event_pattern;
    std::optional<std::string> schedule_expression;
    std::optional<std::string> description;
    std::optional<std::string> role_arn;
    RuleState state = RuleState::Enabled;
};

// The most targets one rule holds.
inline constexpr std::size_t targets_per_rule = 5;

// Checks a name: 1 to `longest` bytes of ASCII letters, digits, ".", "-", "_" (and "/" when
// `slash`); otherwise "ValidationException" naming `field` and the value.
void valid_name(std::string_view field, const std::string& value, std::size_t longest, bool slash);
// "InvalidEventPatternException" (400) "Event pattern is not valid. Reason: {reason}".
AwsError invalid_pattern(std::string_view reason);

class EventBridge {
  public:
    explicit EventBridge(EventBridgeParts parts);
    EventBridge(const EventBridge&) = delete;
    EventBridge& operator=(const EventBridge&) = delete;

    // Opens the rule book over "events" and the queue over "event-deliveries": `start` at once,
    // `start_loading` in the background, calls waiting for it (LoggedState::start_loading);
    // `finished` hears each of the two loads end. Once, before the service is shared.
    struct Stores {
        std::shared_ptr<clients::catalog::SnapshotStore> rules;
        std::shared_ptr<clients::catalog::ChangeLog> rules_log;
        std::shared_ptr<clients::catalog::SnapshotStore> deliveries;
        std::shared_ptr<clients::catalog::ChangeLog> deliveries_log;
    };
    void start(Stores stores);
    void start_loading(Stores stores, std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    // Writes the last checkpoints. Throws the store's or log's error.
    void stop();

    EventBridge& with_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    EventBridge& with_messaging(std::shared_ptr<sns::Sns> sns, std::shared_ptr<sqs::Sqs> sqs);
    EventBridge& with_logs(std::shared_ptr<logs::CloudWatchLogs> logs);

    const std::string& account() const { return account_; }
    delivery::Delivery& deliveries() { return *delivery_; }

    // The record of the bus `name` of `region`, stored or not.
    EventBus bus_named(const Region& region, const std::string& name) const;
    // The bus a client names (a name, an event-bus ARN, none for "default"); an unknown custom
    // bus is "ResourceNotFoundException".
    EventBus bus(const Region& region, const std::optional<std::string>& bus);
    // "default" first, then the custom buses in stored order, those beginning with `prefix`.
    std::vector<EventBus> buses(const Region& region, const std::optional<std::string>& prefix);
    EventBus create_bus(const Region& region, const std::string& name);
    void delete_bus(const Region& region, const std::string& name);

    Rule rule(const Region& region, const std::optional<std::string>& bus, const std::string& name);
    std::vector<Rule> rules(const Region& region, const std::optional<std::string>& bus,
                            const std::optional<std::string>& prefix);
    void delete_rule(const Region& region, const std::optional<std::string>& bus,
                     const std::string& name);
    Rule set_rule_state(const Region& region, const std::optional<std::string>& bus,
                        const std::string& name, RuleState state);
    // Validates and stores a rule; an existing one keeps its targets and its place.
    Rule put_rule(const Region& region, const NewRule& rule);
    // Validates every target, then merges them into the rule's list by id (at most five).
    Rule put_targets(const Region& region, const std::optional<std::string>& bus,
                     const std::string& rule, const std::vector<Target>& targets);
    Rule remove_targets(const Region& region, const std::optional<std::string>& bus,
                        const std::string& rule, const std::vector<std::string>& ids);
    // Whether the pattern matches the event (any JSON value).
    static bool test_pattern(std::string_view pattern, std::string_view event);

  private:
    // Checks one PutTargets target.
    void check_target(const Region& region, const Target& target) const;

    const std::string account_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<background::Background> background_;
    std::shared_ptr<book::RuleBook> book_;
    std::shared_ptr<delivery::Delivery> delivery_;
};

}  // namespace quoravin::services::events::service
