// Resource-change events: recorded at once (resource), through the calling thread's hub
// (committed), or queued for the next delivery pass (defer_resource).
#include <spdlog/spdlog.h>

#include "models/date_time.hpp"
#include "models/observability/records.hpp"
#include "services/context/context.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::observability {

// Stamps the event with a fresh id, the hub's account and the clock's time, then appends it under
// that same id.
void Observability::resource(const Region& region, const std::string& source,
                             const std::string& detail_type, std::vector<std::string> resources,
                             nlohmann::json detail) const {
    if (!config_.enabled || !config_.lifecycle_events) return;
    const auto current = context();
    // Outside a request the detail is left as given. Within one it has to be an object to take the
    // key, so any other value is replaced: "x" under request "req-9" becomes
    // {"requestId":"req-9"}. A requestId already there is overwritten.
    if (!current.request_id.empty()) {
        if (!detail.is_object()) detail = nlohmann::json::object();
        detail["requestId"] = current.request_id;
    }
    models::observability::ResourceEvent event;
    event.version = "0";
    event.id = ids_->uuid();
    event.detail_type = detail_type;
    event.source = source;
    event.account = account_;
    event.time = models::date_time::rfc3339(clock_->now(), models::date_time::Zone::Numeric);
    event.region = region.name();
    event.resources = std::move(resources);
    event.detail = std::move(detail);
    event.extension = nlohmann::json{{"lineage", current.lineage}};
    // A refused append is logged and not passed on, so the caller carries on; exceptions other
    // than AwsError still reach it.
    try {
        append(event.id, "resource", models::observability::to_json_value(event), false);
    } catch (const AwsError& error) {
        spdlog::warn("Resource event admission failed code={}", error.code);
    }
}

void Observability::defer_resource(const Region& region, const std::string& source,
                                   const std::string& detail_type,
                                   std::vector<std::string> resources,
                                   nlohmann::json detail) const {
    if (!config_.enabled || !config_.lifecycle_events) return;
    {
        std::lock_guard lock(deferred_mutex_);
        // The calling context is captured with the entry, since the queue is emptied later,
        // outside this call.
        if (deferred_.size() < deferred_capacity) {
            deferred_.push_back(Deferred{region, source, detail_type, std::move(resources),
                                         std::move(detail), context()});
            return;
        }
    }
    // Reached when the queue is at capacity: the new event is dropped, the queued ones stay, and
    // the lock is already released.
    ++rejected_notifications_;
    spdlog::warn("Catalog notification queue is full");
}

std::vector<Deferred> Observability::take_deferred() const {
    std::lock_guard lock(deferred_mutex_);
    // Moving out and clearing under one lock means an event queued meanwhile waits for the next
    // call, neither lost nor returned twice.
    std::vector<Deferred> out(std::make_move_iterator(deferred_.begin()),
                              std::make_move_iterator(deferred_.end()));
    deferred_.clear();
    return out;
}

std::size_t Observability::pending_notifications() const {
    std::lock_guard lock(deferred_mutex_);
    return deferred_.size();
}

void committed(const Region& region, const std::string& service, std::vector<std::string> resources,
               nlohmann::json detail) {
    // Without a hub the event is dropped silently. A service "sqs" is recorded with source
    // "quoravin.sqs".
    auto hub = observer();
    if (!hub) return;
    hub->resource(region, "quoravin." + service, "Resource Change", std::move(resources),
                  std::move(detail));
}

}  // namespace quoravin::services::observability
