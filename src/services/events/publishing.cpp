// Publication: PutEvents entries and the events other services put on a region's default bus,
// matched against the rules of their bus and queued once per target of every matching rule.
#include <fmt/format.h>

#include "models/date_time.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "services/background/background.hpp"
#include "services/context/context.hpp"
#include "services/events/publication.hpp"
#include "services/events/service.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::events::service {

namespace {

using nlohmann::json;

// Sources only the emulator's own producers may use.
bool reserved(std::string_view source) {
    // Plain case-sensitive prefix tests that include the dot, so "aws.ec2" is reserved while
    // "awsome.app" and "AWS.ec2" pass.
    return source.starts_with("aws.") || source.starts_with("quoravin.");
}

// A missing member answers false instead of throwing, and the type must match exactly, so a null
// "id" is not taken for a string.
bool member_is(const json& object, const char* name, json::value_t type) {
    const auto found = object.find(name);
    return found != object.end() && found->type() == type;
}

}  // namespace

// The answer is the new event's id, or a failed entry carrying this entry's position; an AwsError
// from the bus lookup or from queueing becomes a failed entry instead of leaving the method. The
// checks run in a fixed order, so an entry with several faults answers for the first one.
std::variant<std::string, models::events::FailedEntry> EventBridge::publish(
    const Region& region, std::size_t position, const models::events::EventEntry& entry,
    std::string_view producer) {
    const auto failed = [&](std::string code, std::string message) {
        return models::events::FailedEntry{std::to_string(position), std::move(code),
                                           std::move(message)};
    };
    const auto required = [&](std::string_view member) {
        return failed(
            "InvalidArgument",
            fmt::format("Parameter {0} is not valid. Reason: {0} is a required argument.", member));
    };
    if (!entry.source) return required("Source");
    if (reserved(*entry.source)) {
        return failed("NotAuthorizedForSourceException",
                      "Reserved sources require a trusted internal producer");
    }
    if (!entry.detail_type) return required("DetailType");
    if (!entry.detail) return required("Detail");
    // Stays null when parsing throws, so the object test below answers for both unparsable text
    // and valid JSON of another kind, such as [1] or 3.
    json detail;
    try {
        detail = models::json::parse(*entry.detail);
    } catch (const std::exception&) {
    }
    if (!detail.is_object()) {
        return failed("InvalidArgument",
                      "Parameter Detail is not valid. Reason: Detail is malformed.");
    }
    const auto id = ids_->uuid();
    // Rendered once and shared by every item queued for it.
    const auto event = delivery::shared_event(
        envelope(account_, region, id, entry.time_ms.value_or(clock::millis(clock_->now())), entry,
                 std::move(detail)));
    std::string bus_name;
    try {
        bus_name = buses_.bus(region, entry.bus).name;
    } catch (const AwsError& error) {
        return failed(error.code, error.message);
    }
    bool kept = false;
    for (const auto& slot : book_->slots(region, bus_name)) {
        if (!accepts(slot->rule, patterns_->of(*slot).get(), event->value)) continue;
        kept = true;
        try {
            delivery_->queue(slot->rule, event, {}, producer);
        } catch (const AwsError& error) {
            // What was queued for earlier rules stays; the delivery loop finds it. Her share
            // answers as itself.
            if (error.code == "LimitExceededException") return failed(error.code, error.message);
            return failed(error.code, "Cannot persist event delivery");
        }
    }
    // One pass covers all the rules that matched; an entry that matched none asks for no pass yet
    // still answers with its id.
    if (kept) request_pass();
    return id;
}

// The producer hands over a complete envelope, which is matched as it stands: nothing is filled
// in, and its source is not held to the reserved prefixes. A wrong account, region, id or detail
// throws, where publish would answer with a failed entry.
void EventBridge::publish_internal(std::string_view region, const json& event) {
    if (!event.is_object() || !models::json::text_is(event, "account", account_) ||
        !models::json::text_is(event, "region", region) ||
        !member_is(event, "id", json::value_t::string) ||
        !member_is(event, "detail", json::value_t::object)) {
        throw AwsError("ValidationException", "Invalid internal event envelope", 400);
    }
    // Goes with each item queued here, whereas publish queues with an empty one.
    const auto lineage = context::context().lineage;
    std::shared_ptr<const delivery::SharedEvent> shared;
    for (const auto& slot : book_->slots(Region(std::string(region)), "default")) {
        if (!accepts(slot->rule, patterns_->of(*slot).get(), event)) continue;
        // Built at the first match and reused for later ones, so an event that no rule accepts
        // costs no shared event.
        if (!shared) shared = delivery::shared_event(event);
        delivery_->queue(slot->rule, shared, lineage);
    }
}

json EventBridge::queue_status() {
    // The audit hub's status route does not wait for the queue's load.
    if (!delivery_->loaded()) return {{"loading", true}};
    return delivery_->status();
}

void EventBridge::request_pass() {
    // Without a background runner the queue is drained on the caller's thread, before publish
    // returns.
    if (!background_) {
        delivery_->drain();
        return;
    }
    // The task holds its own copy of delivery_ rather than this, so it does not depend on the
    // EventBridge object still existing when it runs.
    background_->submit_correlated([delivery = delivery_] { delivery->drain(); });
}

}  // namespace quoravin::services::events::service
