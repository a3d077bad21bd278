/*
 * Publishes journal records as bus events, each under its own context; a batch runs in input order
 * against one shared deadline.
 */
#include "services/observability/event_sink.hpp"

#include <chrono>

#include "services/context/context.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/observability/sink_records.hpp"

namespace quoravin::services::observability {

EventSink::EventSink(std::shared_ptr<invocation::InternalEvents> events)
    : events_(std::move(events)) {}

void EventSink::deliver(const journal::Record& record) {
    auto bus = bus_event(record);
    // Must be live before the publish below; only the context is moved out, so region and event
    // stay usable.
    context::ContextScope scope(std::move(bus.context));
    events_->publish_internal(bus.region, bus.event);
}

std::vector<Outcome> EventSink::deliver_many(const std::vector<journal::StoredPtr>& records) {
    const auto deadline = std::chrono::steady_clock::now() + delivery_limit / 2;
    std::vector<Outcome> outcomes;
    outcomes.reserve(records.size());
    for (const auto& record : records) {
        // Checked between records only, so a delivery already started is not cut short.
        if (std::chrono::steady_clock::now() > deadline) {
            outcomes.emplace_back(AwsError("DeliveryTimeout", "Delivery timed out", 500));
            // Continuing keeps one outcome per record: five records with time for three give three
            // results, then two timeouts.
            continue;
        }
        outcomes.push_back(deliver_one(*record->record()));
    }
    return outcomes;
}

nlohmann::json EventSink::status() const { return events_->queue_status(); }

}  // namespace quoravin::services::observability
