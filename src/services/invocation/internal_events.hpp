// InternalEvents: how services put events of their own (alarm state changes, S3 notifications,
// the audit hub's records) on the default event bus of a region. Implemented by EventBridge and
// handed over at assembly; `NoInternalEvents` stands in until then. Shared between threads by its
// holders.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quoravin::services::invocation {

class InternalEvents {
  public:
    virtual ~InternalEvents() = default;
    // Matches `envelope` (a complete event: "account", "region", "id", "detail" …) against the
    // rules of `region`'s default bus and queues a delivery for each target of every matching
    // rule; returns once they are queued. Throws the AwsError of a malformed envelope or of
    // queueing ("ValidationException" "Invalid internal event envelope", a full queue).
    virtual void publish_internal(std::string_view region, const nlohmann::json& envelope) = 0;
    // The counts of the queue the deliveries wait in ({"deadLetters", "loopFailures",
    // "pending"}), or {"loading": true} while it is not loaded; never waits for the load.
    virtual nlohmann::json queue_status() = 0;
};

// The bus of an installation without EventBridge: events go nowhere.
class NoInternalEvents final : public InternalEvents {
  public:
    void publish_internal(std::string_view, const nlohmann::json&) override {}
    nlohmann::json queue_status() override { return nlohmann::json::object(); }
};

}  // namespace quoravin::services::invocation
