// Sink: a destination to which the delivery loop hands journal records, registered on the hub
// under the name that the records' receipts carry ("cloudwatch", "eventbridge"). Shared between
// the hub and its owner; implementations must be safe to call from any thread, and a call may
// still be running after the loop gave up waiting for it.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

#include "services/observability/journal/record.hpp"

namespace quoravin::services::observability {

// How long the delivery loop waits for one sink call before counting it as "DeliveryTimeout".
inline constexpr std::chrono::seconds delivery_limit{2};

class Sink {
  public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    virtual ~Sink() = default;

    // Delivers one record; returns on success and throws AwsError on failure. The record lives
    // at least as long as the call. Delivering the same record twice must be harmless: a call
    // that outlives the loop's wait counts as failed and is tried again.
    virtual void deliver(const journal::Record& record) = 0;

    // What the sink reports about itself in the hub's status.
    virtual nlohmann::json status() const { return nlohmann::json::object(); }
};

}  // namespace quoravin::services::observability
