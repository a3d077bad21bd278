// EventSink: the "eventbridge" sink of the hub. Puts each journal record on the default event bus
// of its region (sink_records::bus_event: a resource record as it is, an audit record as "AWS API
// Call via CloudTrail"), inside the request context the record carries, so that EventBridge
// refuses automation loops; its status is the EventBridge delivery queue's. Takes its records in
// batches, each still published on its own. Safe from any thread.
#pragma once

#include <memory>

#include "services/observability/sink.hpp"

namespace quoravin::services::invocation {
class InternalEvents;
}

namespace quoravin::services::observability {

class EventSink final : public Sink {
  public:
    explicit EventSink(std::shared_ptr<invocation::InternalEvents> events);

    void deliver(const journal::Record& record) override;
    // Batches: one hand-off to the sink's thread for many records instead of one each. Records
    // still waiting once half of delivery_limit is spent fail with "DeliveryTimeout" without
    // a call, so that the batch answers before the loop stops waiting for it and the records
    // published are counted as delivered.
    bool takes_batches() const override { return true; }
    std::vector<Outcome> deliver_many(const std::vector<journal::StoredPtr>& records) override;
    // The bus's `queue_status`: {"deadLetters", "loopFailures", "pending"} of the delivery
    // queue; {"loading": true} until it is loaded.
    nlohmann::json status() const override;

  private:
    const std::shared_ptr<invocation::InternalEvents> events_;
};

}  // namespace quoravin::services::observability
