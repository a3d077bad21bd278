#include "services/observability/event_sink.hpp"

#include "services/context/context.hpp"
#include "services/events/service.hpp"
#include "services/observability/sink_records.hpp"

namespace quoravin::services::observability {

EventSink::EventSink(std::shared_ptr<events::service::EventBridge> events)
    : events_(std::move(events)) {}

void EventSink::deliver(const journal::Record& record) {
    auto bus = bus_event(record);
    context::ContextScope scope(std::move(bus.context));
    events_->publish_internal(bus.region, bus.event);
}

nlohmann::json EventSink::status() const {
    // The status route does not wait for the queue's load.
    auto& queue = events_->deliveries();
    if (!queue.loaded()) return {{"loading", true}};
    return queue.status();
}

}  // namespace quoravin::services::observability
