// StreamHandle: how a table writes to its stream. The table's state holds one while the stream
// is enabled and calls it under the table's lock (table, then registry, then log); a handle taken
// out by retirement is disabled and then settled by a background task. Copies share the one
// log; safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "models/dynamodb/change.hpp"
#include "models/dynamodb/streams.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/stream_log/log.hpp"
#include "services/dynamodb/stream_log/registry.hpp"

namespace quoravin::services::dynamodb::streams {

// A record built before the table changes, appended after.
using PendingRecord = std::shared_ptr<models::dynamodb::streams::StreamRecord>;

class StreamHandle {
  public:
    StreamHandle(log::SharedLog log, std::shared_ptr<Registry> registry, clock::ClockHandle clock,
                 log::SharedSequence sequence);

    const std::string& arn() const { return log_->origin().arn; }
    const log::SharedLog& log() const { return log_; }

    // The record of `change`, with all it allocates; nothing for a change that leaves the item
    // as it was.
    std::optional<PendingRecord> prepare(const models::dynamodb::Change& change) const;
    // Brings the log up to date, numbers the record and appends it to the open shard, whose log
    // holds the record's bytes of the footprint from then on: handed over by `from` (the
    // committing table's share, which took them before the table changed) when given, else
    // added. A disabled stream takes nothing (and `from` keeps the bytes).
    void record(PendingRecord pending, footprint::Charge* from = nullptr) const;
    // Brings the log up to date now; whether that trimmed records and gave their bytes back.
    bool catch_up() const;
    // Both, for a change committed already.
    void record(const models::dynamodb::Change& change) const;
    // ENABLING becomes ENABLED, DISABLING becomes DISABLED.
    void settle() const;
    // Closes the open shard now and makes the stream DISABLING; it stays readable for 24 hours.
    void disable() const;

  private:
    log::SharedLog log_;
    std::shared_ptr<Registry> registry_;
    clock::ClockHandle clock_;
    log::SharedSequence sequence_;
};

}  // namespace quoravin::services::dynamodb::streams
