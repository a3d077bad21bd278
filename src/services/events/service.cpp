/*
 * Is the front of the rule service: it checks requests, then hands them to the parts that do the
 * work. The rule book keeps rules and targets, the delivery queue sends events, and the recurrence
 * fires scheduled rules; they share one clock and account. Changes to rules go through the book,
 * which returns a generation with the stored rule, and that generation goes on to the recurrence
 * so that older timers of the rule no longer count. Stores are opened through one of the two start
 * calls, while the background loops are launched separately.
 */
#include "services/events/service.hpp"

#include "models/aws/arn.hpp"
#include "models/events/arns.hpp"
#include "models/json/reader.hpp"
#include "models/logs/arns.hpp"
#include "services/background/background.hpp"
#include "services/event_patterns/pattern.hpp"
#include "services/events/schedule.hpp"
#include "services/events/validation.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/json_path/json_path.hpp"
#include "services/loops/periodic_timer.hpp"

namespace quoravin::services::events::service {

namespace {

// Drops the ".fifo" ending first, because a dot is not among the allowed characters. "orders.fifo"
// is judged as "orders", and ".fifo" alone leaves nothing and is refused.
bool messaging_name(std::string_view name, std::size_t longest) {
    if (name.ends_with(".fifo")) name.remove_suffix(5);
    if (name.empty() || name.size() > longest) return false;
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!fits) return false;
    }
    return true;
}

bool log_group_name(std::string_view name) {
    if (name.empty() || name.size() > 512) return false;
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '#' || c == '-' || c == '.' || c == '/' ||
                          c == '_';
        if (!fits) return false;
    }
    return true;
}

// The range '!' to '~' is printable ASCII without the space, so spaces, control characters and
// bytes of non-ASCII text are refused.
bool group_id(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    for (const char c : id) {
        if (c < '!' || c > '~') return false;
    }
    return true;
}

}  // namespace

AwsError invalid_pattern(std::string_view reason) {
    return AwsError("InvalidEventPatternException",
                    "Event pattern is not valid. Reason: " + std::string(reason), 400);
}

// Later initialisers read the members, not `parts`, whose account and clock have been moved out by
// then. C++ initialises members in the order the class declares them, not the order written here,
// so the account, clock, book, delivery and the others used by `recurrence_` must be declared
// before it.
EventBridge::EventBridge(EventBridgeParts parts)
    : account_(std::move(parts.account)),
      ids_(std::move(parts.ids)),
      clock_(std::move(parts.clock)),
      background_(std::move(parts.background)),
      book_(std::make_shared<book::RuleBook>(clock_, account_ + "/events")),
      buses_(account_, book_),
      delivery_(std::make_shared<delivery::Delivery>(std::move(parts.functions),
                                                     std::move(parts.executions), clock_,
                                                     account_ + "/event-deliveries")),
      pace_(std::move(parts.pace)),
      recurrence_(std::make_shared<recurrence::Recurrence>(recurrence::Recurrence::Parts{
          account_, book_, delivery_, clock_, ids_, background_, pace_})) {}

void EventBridge::start(Stores stores) {
    book_->start(std::move(stores.rules), std::move(stores.rules_log));
    delivery_->start(std::move(stores.deliveries), std::move(stores.deliveries_log));
}

void EventBridge::start_loading(Stores stores, std::function<void(std::exception_ptr)> finished,
                                std::chrono::milliseconds pause) {
    // The callback is copied for the book and moved only into the second call. Moving it here
    // would leave the delivery queue with an emptied function.
    book_->start_loading(std::move(stores.rules), std::move(stores.rules_log), finished, pause);
    delivery_->start_loading(std::move(stores.deliveries), std::move(stores.deliveries_log),
                             std::move(finished), pause);
}

void EventBridge::stop() {
    book_->stop();
    delivery_->stop();
}

// Passes on the generation that the book gave with the rule. A rule without a schedule is passed
// too, with none, so that an earlier timer of it can be ended.
void EventBridge::start_schedule(const Rule& rule,
                                 const std::optional<schedule::Schedule>& schedule,
                                 std::uint64_t generation) {
    recurrence_->start(rule, schedule, generation);
}

void EventBridge::start_delivery() {
    // Without a pace or a background runner neither loop is started, and nothing here drains the
    // queue on its own.
    if (!pace_ || !background_) return;
    // The task holds the service weakly, so the loop does not keep it alive. The service must
    // already be owned by a shared_ptr here: otherwise the weak pointer is empty and the loop ends
    // at its first tick.
    background_->submit([pace = pace_, weak = weak_from_this()] {
        loops::PeriodicTimer timer(pace, std::chrono::seconds(1));
        while (timer.tick()) {
            // The strong reference lasts for one drain and is dropped before the next wait, so the
            // service can be destroyed between ticks. The following tick then finds it gone and
            // returns.
            const auto service = weak.lock();
            if (!service) return;
            service->delivery_->drain();
        }
    });
    // A second task, so that firing schedules does not wait for a slow drain. It too holds its
    // object weakly.
    background_->submit([weak = std::weak_ptr(recurrence_)] { recurrence::Recurrence::run(weak); });
}

EventBridge& EventBridge::with_region_link(std::shared_ptr<partitions::link::RegionLink> link) {
    delivery_->with_region_link(std::move(link));
    return *this;
}

EventBridge& EventBridge::with_messaging(std::shared_ptr<invocation::TopicPublication> sns,
                                         std::shared_ptr<invocation::MessageQueues> sqs) {
    delivery_->with_messaging(std::move(sns), std::move(sqs));
    return *this;
}

EventBridge& EventBridge::with_logs(std::shared_ptr<invocation::LogIngestion> logs) {
    delivery_->with_logs(std::move(logs));
    return *this;
}

// Until an authority is set, the delivery's permission check lets each send go ahead.
EventBridge& EventBridge::with_acting(std::shared_ptr<const invocation::ActingAuthority> acting) {
    delivery_->with_acting(std::move(acting));
    return *this;
}

// The optional bus text is resolved to a bus name first, and the book is asked by that name. The
// other rule operations follow the same path.
Rule EventBridge::rule(const Region& region, const std::optional<std::string>& bus_text,
                       const std::string& name) {
    return book_->rule(region, buses_.bus(region, bus_text).name, name);
}

std::vector<Rule> EventBridge::rules(const Region& region,
                                     const std::optional<std::string>& bus_text,
                                     const std::optional<std::string>& prefix) {
    auto out = book_->rules(region, buses_.bus(region, bus_text).name);
    // Filters the copy returned by the book, so stored rules are untouched. An empty prefix
    // matches every name and removes nothing.
    if (prefix) {
        std::erase_if(out, [&](const Rule& rule) { return !rule.name.starts_with(*prefix); });
    }
    return out;
}

void EventBridge::delete_rule(const Region& region, const std::optional<std::string>& bus_text,
                              const std::string& name) {
    // Resolved once, so that the deletion and the ARN below name the same bus.
    const auto resolved = buses_.bus(region, bus_text).name;
    book_->delete_rule(region, resolved, name);
    // Drops what is kept for the rule's pattern under its ARN. It runs after the deletion, so if
    // the book throws, the entry stays along with the rule.
    patterns_->forget(models::events::rule_arn(region.name(), account_, resolved, name));
}

Rule EventBridge::set_rule_state(const Region& region, const std::optional<std::string>& bus_text,
                                 const std::string& name, RuleState state) {
    // Every timer of the rule is stale from here; an enabled scheduled rule gets a new one.
    auto slot = book_->set_state(region, buses_.bus(region, bus_text).name, name, state);
    // The schedule is read again from the stored rule, as the request carries only a state. The
    // call is made for disabled rules as well, and the new generation is what makes their old
    // timers stale.
    start_schedule(slot.rule, recurrence::schedule_of(slot.rule), slot.generation);
    return std::move(slot.rule);
}

// Checks the whole request before it touches the book, so a refused request changes neither the
// stored rule nor its timer.
Rule EventBridge::put_rule(const Region& region, const NewRule& request) {
    valid_name("Name", request.name, 64, false);
    const auto resolved = buses_.bus(region, request.bus);
    // The parsed pattern is thrown away; this only proves that the text reads. The rule stores the
    // text itself.
    if (request.event_pattern) {
        try {
            (void)event_patterns::EventPattern::parse(*request.event_pattern);
        } catch (const event_patterns::PatternError& error) {
            throw invalid_pattern(error.what());
        }
    }
    // Stays none for a rule with only a pattern. For a scheduled rule it keeps the parse made
    // during validation, so the expression is not parsed again for the timer.
    std::optional<schedule::Schedule> parsed;
    // At least one of the two is needed, and both together are accepted.
    if (!request.event_pattern && !request.schedule_expression) {
        throw validation("Parameter(s) EventPattern or ScheduleExpression must be specified.");
    }
    if (request.schedule_expression) {
        if (resolved.name != "default") {
            throw validation("ScheduleExpression is supported only on the default event bus.");
        }
        try {
            parsed = schedule::Schedule::parse(*request.schedule_expression);
        } catch (const schedule::ScheduleError& error) {
            throw validation(std::string("Parameter ScheduleExpression is not valid: ") +
                             error.what());
        }
    }
    Rule rule;
    rule.name = request.name;
    rule.arn = models::events::rule_arn(region.name(), account_, resolved.name, request.name);
    rule.bus = resolved.name;
    rule.region = region;
    rule.event_pattern = request.event_pattern;
    rule.schedule_expression = request.schedule_expression;
    rule.state = request.state;
    rule.description = request.description;
    rule.role_arn = request.role_arn;
    // Stores the rule before its timer is started, because the timer needs the generation that the
    // book returns.
    auto slot = book_->upsert_rule(rule);
    start_schedule(slot.rule, parsed, slot.generation);
    // The move is written out because a member of a local is not moved implicitly on return;
    // without it the rule and its strings would be copied.
    return std::move(slot.rule);
}

// Throws on the first problem and stores nothing. Checks of the text alone come before the one
// that calls a queue, so a malformed target costs no such call.
void EventBridge::check_target(const Region& region, const Target& target) const {
    valid_name("Targets.Id", target.id, 64, false);
    const auto kind = delivery::TargetKind::of(target.arn);
    if (!kind) {
        throw validation("Target " + target.id + " has unsupported Arn " + target.arn +
                         " (Lambda functions, state machines, SNS topics and SQS queues are "
                         "supported)");
    }
    if (target.input && target.input_path) {
        throw validation("Target " + target.id + ": only one of Input and InputPath is allowed");
    }
    // Parses Input only to prove that it is JSON, and InputPath in the same way below. The target
    // keeps the original text.
    if (target.input) {
        try {
            (void)models::json::parse(*target.input);
        } catch (const std::exception&) {
            throw validation("Target " + target.id + ": Input is not valid JSON");
        }
    } else if (target.input_path) {
        try {
            (void)json_path::JsonPath::parse(*target.input_path);
        } catch (const json_path::Error&) {
            throw validation("Target " + target.id + ": InputPath " + *target.input_path +
                             " is not valid");
        }
    }
    // A group id is checked on any queue that has one, but is required only for a FIFO queue
    // further down.
    if (target.sqs_message_group_id) {
        if (*kind != delivery::TargetKind::Sqs) {
            throw validation("SqsParameters are only supported for SQS targets");
        }
        if (!group_id(*target.sqs_message_group_id)) {
            throw validation("SQS MessageGroupId must contain 1–100 printable ASCII characters");
        }
    }
    if (*kind == delivery::TargetKind::Sns || *kind == delivery::TargetKind::Sqs) {
        // TargetKind::of took the ARN whole, so it parses.
        const auto fields = *models::aws::Arn::parse(target.arn);
        const bool queue = *kind == delivery::TargetKind::Sqs;
        if (fields.account != account_)
            throw validation("Messaging targets must belong to this account");
        if (!messaging_name(fields.resource, queue ? 80 : 256)) {
            throw validation("Invalid messaging target resource name");
        }
        // Both adapters must be present, whichever kind the target is: a queue target is refused
        // while the topic adapter is missing. The queue lookup below relies on this check for its
        // pointer.
        const auto messaging = delivery_->messaging();
        if (!messaging || !messaging->sns || !messaging->sqs) {
            throw validation("Messaging target adapters are unavailable");
        }
        if (target.arn.ends_with(".fifo")) {
            if (!queue) throw validation("EventBridge rules do not support FIFO SNS targets");
            if (!target.sqs_message_group_id) {
                throw validation("FIFO SQS targets require SqsParameters.MessageGroupId");
            }
            nlohmann::json answer;
            try {
                // Asks the queue in the region of its own ARN, which may differ from the rule's.
                // The call also proves that the queue exists, since an AwsError from it becomes a
                // validation error.
                answer = messaging->sqs->execute(
                    fields.region, "GetQueueAttributes",
                    {{"QueueUrl", target.arn},
                     {"AttributeNames", nlohmann::json::array({"ContentBasedDeduplication"})}});
            } catch (const AwsError&) {
                throw validation("FIFO target queue must exist locally");
            }
            const auto attributes = answer.find("Attributes");
            // The attribute must be the text "true"; a JSON boolean does not match. A missing
            // Attributes object or a missing attribute counts as not deduplicated.
            const bool deduplicated =
                attributes != answer.end() && attributes->is_object() &&
                attributes->value("ContentBasedDeduplication", nlohmann::json()) == "true";
            if (!deduplicated) {
                throw validation(
                    "FIFO SQS targets require ContentBasedDeduplication=true because "
                    "EventBridge cannot supply a deduplication ID");
            }
        }
    }
    if (*kind == delivery::TargetKind::Logs) {
        // An ARN built with an empty name serves as the prefix, so one comparison checks service,
        // region and account, and what follows it is the group name.
        const auto prefix = models::logs::log_group_arn(region.name(), account_, "");
        if (!target.arn.starts_with(prefix)) {
            throw validation("Logs targets must belong to this account and region");
        }
        std::string_view name(target.arn);
        name.remove_prefix(prefix.size());
        // The ARN may carry a ":*" ending, which is cut first because neither character is allowed
        // in a group name. With "/app/web:*" after the prefix, the name checked is "/app/web".
        if (name.ends_with(":*")) name.remove_suffix(2);
        if (!log_group_name(name)) throw validation("Invalid Logs target ARN");
    }
}

Rule EventBridge::put_targets(const Region& region, const std::optional<std::string>& bus_text,
                              const std::string& name, const std::vector<Target>& targets) {
    // Checks each target before anything is stored, so one bad target refuses the whole request.
    for (const auto& target : targets) check_target(region, target);
    const auto found = rule(region, bus_text, name);
    // The new list is worked out from the targets that the book passes in, not from `found`, which
    // was read earlier and may be out of date by now.
    return book_->update_targets(region, found.bus, name, [&](const std::vector<Target>& current) {
        std::vector<Target> next;
        for (const auto& kept : current) {
            // A stored target with the same id gives way to the new one, which goes to the end.
            // With a and b stored, putting b and c gives a, new b, new c.
            const bool replaced =
                std::any_of(targets.begin(), targets.end(),
                            [&](const Target& target) { return target.id == kept.id; });
            if (!replaced) next.push_back(kept);
        }
        next.insert(next.end(), targets.begin(), targets.end());
        // Counts the merged list, so replacing a target of a full rule still fits. The throw
        // leaves before a new list is returned to the book.
        if (next.size() > targets_per_rule) {
            throw AwsError("LimitExceededException",
                           "The requested resource exceeds the maximum number allowed (" +
                               std::to_string(targets_per_rule) + " targets per rule).",
                           400);
        }
        return next;
    });
}

Rule EventBridge::remove_targets(const Region& region, const std::optional<std::string>& bus_text,
                                 const std::string& name, const std::vector<std::string>& ids) {
    const auto found = rule(region, bus_text, name);
    // Keeps the remaining targets in their order. An id that matches no target is passed over
    // without an error.
    return book_->update_targets(region, found.bus, name, [&](const std::vector<Target>& current) {
        std::vector<Target> next;
        for (const auto& kept : current) {
            if (std::find(ids.begin(), ids.end(), kept.id) == ids.end()) {
                next.push_back(kept);
            }
        }
        return next;
    });
}

// Works on its two texts alone and reads no stored rule. The pattern is parsed before the event,
// so when both are bad the caller hears about the pattern.
bool EventBridge::test_pattern(std::string_view pattern_text, std::string_view event_text) {
    event_patterns::EventPattern parsed;
    try {
        parsed = event_patterns::EventPattern::parse(pattern_text);
    } catch (const event_patterns::PatternError& error) {
        throw invalid_pattern(error.what());
    }
    nlohmann::json event;
    try {
        event = models::json::parse(event_text);
    } catch (const std::exception& error) {
        throw validation(std::string("Parameter Event is not valid: ") + error.what());
    }
    // The parsed pattern's own `numeric_strings` goes into the match with its fields, so both must
    // come from the same parse.
    return event_patterns::all_fields(parsed.fields(), event, parsed.numeric_strings);
}

}  // namespace quoravin::services::events::service
