// EventBridge: the service object over the rule book (custom buses, rules and their targets),
// the delivery queue with its loop, and the timers of scheduled rules; it publishes PutEvents
// entries and the events other services put on a region's default bus (InternalEvents). Every
// region has an implicit bus "default" that is never stored. Built once by its factory and
// shared by its request layer, the audit hub's "eventbridge" sink and the services that put
// events on it; safe for concurrent calls. Mutations answer once durable; a refusal changes
// nothing.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/events/records.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/events/book.hpp"
#include "services/events/buses.hpp"
#include "services/events/delivery.hpp"
#include "services/events/publication.hpp"
#include "services/events/recurrence.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/loops/pace.hpp"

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
    // What the delivery loop and the schedule timers wait on; none: they never start.
    loops::PaceHandle pace;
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

// "InvalidEventPatternException" (400) "Event pattern is not valid. Reason: {reason}".
AwsError invalid_pattern(std::string_view reason);

class EventBridge final : public invocation::InternalEvents,
                          public std::enable_shared_from_this<EventBridge> {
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
    // Starts the delivery loop (a pass every second, the first at once) and the schedule
    // timers' scheduler, each on a thread of the background runner holding the service weakly;
    // once the rules are loaded, every stored rule is put again (a new generation each) and the
    // enabled scheduled ones get their timers. Once, after the setters; nothing without a pace.
    void start_delivery();

    EventBridge& with_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    EventBridge& with_messaging(std::shared_ptr<invocation::TopicPublication> sns,
                                std::shared_ptr<invocation::MessageQueues> sqs);
    EventBridge& with_logs(std::shared_ptr<invocation::LogIngestion> logs);
    // Each send to a target is decided for the one who put it (IAM enforced).
    EventBridge& with_acting(std::shared_ptr<const invocation::ActingAuthority> acting);

    const std::string& account() const { return account_; }
    delivery::Delivery& deliveries() { return *delivery_; }

    // The buses of every region (buses.hpp).
    const EventBuses& event_buses() const { return buses_; }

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

    // One PutEvents entry (at `position` in its request): checked, made an envelope, matched
    // against the rules of its bus and queued per target of each matching rule, then a delivery
    // pass is asked for; its items name `producer` (the caller's principal), whose share of the
    // queue they count against (Delivery::queue). Answers the event's id, or the entry's failure.
    std::variant<std::string, models::events::FailedEntry> publish(
        const Region& region, std::size_t position, const models::events::EventEntry& entry,
        std::string_view producer = {});
    // An event of the emulator's own (its "account", "region", "id" and "detail" checked, else
    // "ValidationException" "Invalid internal event envelope"), matched against the rules of the
    // region's default bus and queued with the calling context's lineage; the first refusal of
    // the queue is thrown ("AutomationLoop" among them). The delivery loop sends it.
    void publish_internal(std::string_view region, const nlohmann::json& event) override;
    // The delivery queue's `status`, or {"loading": true} until it is loaded.
    nlohmann::json queue_status() override;
    // Starts the timer of a rule (nothing unless it is enabled and has a schedule).
    void start_schedule(const Rule& rule, const std::optional<schedule::Schedule>& schedule,
                        std::uint64_t generation);

  private:
    // Checks one PutTargets target.
    void check_target(const Region& region, const Target& target) const;
    // A delivery pass on the background runner (at once, without one).
    void request_pass();

    const std::string account_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<background::Background> background_;
    std::shared_ptr<book::RuleBook> book_;
    EventBuses buses_;
    std::shared_ptr<delivery::Delivery> delivery_;
    loops::PaceHandle pace_;
    std::shared_ptr<PatternCache> patterns_ = std::make_shared<PatternCache>();
    std::shared_ptr<recurrence::Recurrence> recurrence_;
};

}  // namespace quoravin::services::events::service
