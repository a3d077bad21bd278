// LogIngestion: how other services write records of their own into the log groups of CloudWatch
// Logs: EventBridge's log group targets, and the audit hub's "cloudwatch" sink, which hands over
// a whole batch in one call. Implemented by the CloudWatch Logs service and handed over at
// assembly; shared between threads by its holders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::services::invocation {

// One record that another service writes into a group of its choosing, under an identifier of
// its own (the producer identifier) so that a repeated delivery is stored once.
struct StructuredEntry {
    std::string region;
    std::string group;
    std::string stream;
    std::string id;
    std::string message;
    // Stored as a lasting event (the audit event of a call that changed state): a full store
    // keeps up to half of what its own groups hold for these.
    bool lasting = false;
};

class LogIngestion {
  public:
    virtual ~LogIngestion() = default;
    // Whether EventBridge rule `source_arn` may deliver to the group of `target_arn` (the group
    // ARN, with or without ":*"; the group need not exist) under the account resource policies
    // of `region`; returns the group name. Throws the refusal's AwsError.
    virtual std::string authorize_event_target(std::string_view region, std::string_view target_arn,
                                               std::string_view source_arn) = 0;
    // Stores each entry as one event dated now, creating its group (with `retention` days, when
    // given) and stream when missing, in one change for the whole batch; answers one outcome per
    // entry, in order: nothing once it is stored, or its refusal. A repeated producer
    // identifier is stored once. Refusals that concern the whole batch are given for every entry.
    virtual std::vector<std::optional<AwsError>> ingest_structured_many(
        std::vector<StructuredEntry> entries, std::optional<std::int64_t> retention) = 0;
    // A batch of one; throws its refusal.
    virtual void ingest_structured(StructuredEntry entry,
                                   std::optional<std::int64_t> retention) = 0;
};

}  // namespace quoravin::services::invocation
