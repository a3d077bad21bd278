// Sink: a destination to which the delivery loop hands journal records, registered on the hub
// under the name that the records' receipts carry ("cloudwatch", "eventbridge"). Shared between
// the hub and its owner; implementations must be safe to call from any thread, and a call may
// still be running after the loop gave up waiting for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "models/error.hpp"
#include "services/observability/journal/record.hpp"
#include "services/observability/journal/stored.hpp"

namespace quoravin::services::observability {

// How long the delivery loop waits for one sink call before counting it as "DeliveryTimeout".
inline constexpr std::chrono::seconds delivery_limit{2};

// The most records, and the most payload bytes (compact JSON text), in one batch handed to a
// sink that takes batches; a batch of a single record may exceed the byte bound.
inline constexpr std::size_t batch_records = 512;
inline constexpr std::size_t batch_bytes = 4 * 1024 * 1024;
// At most this many batches of one pass are with their sinks at once, so that the durable
// commits of a sink overlap instead of each waiting out the one before: a sink that commits
// the batches under way together (CloudWatch Logs does) makes about this many batches durable
// per flush. CloudWatch Logs' serial turn is a third to a half of a batch's time there; eight
// keep it busy enough to take in some 155k records a second, where four took in 130k. Many more
// take the processors from the connections: with 32 the calls' tail grew to several ms.
inline constexpr std::size_t batches_in_flight = 8;

// What became of one record of a batch: nothing on success, else the failure.
using Outcome = std::optional<AwsError>;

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

    // Whether the delivery loop hands this sink its due records in batches (deliver_many)
    // instead of one call per record.
    virtual bool takes_batches() const { return false; }
    // Delivers the records (as the journal keeps them: the sink reads their payloads) in their
    // order and returns one outcome per record, in the same order; a failure of the whole call
    // (a throw) fails every record of the batch. The same rules as for deliver apply: repeating
    // a record must be harmless. The delivery loop may have several batches of one sink under
    // way at once. The default reads each record whole and calls deliver once per record.
    virtual std::vector<Outcome> deliver_many(const std::vector<journal::StoredPtr>& records);

    // What the sink reports about itself in the hub's status.
    virtual nlohmann::json status() const { return nlohmann::json::object(); }

  protected:
    // Delivers one record through deliver: nothing on success, else its failure.
    Outcome deliver_one(const journal::Record& record);
};

}  // namespace quoravin::services::observability
