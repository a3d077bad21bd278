// LogsSink: the "cloudwatch" sink of the hub. Writes each journal record as one event of
// CloudWatch Logs (group, stream and message as sink_records::logs_entry chooses them, the
// payload's stored text passed on unparsed) under the record id, so that a record delivered
// twice is stored once; groups it creates keep the configured retention. Takes batches: one
// call into Logs, and one Logs change, per batch. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/invocation/log_ingestion.hpp"
#include "services/observability/sink.hpp"

namespace quoravin::services::observability {

class LogsSink final : public Sink {
  public:
    LogsSink(std::string account, std::shared_ptr<invocation::LogIngestion> logs,
             std::uint32_t retention_days);

    void deliver(const journal::Record& record) override;
    bool takes_batches() const override { return true; }
    std::vector<Outcome> deliver_many(const std::vector<journal::StoredPtr>& records) override;

  private:
    const std::string account_;
    const std::shared_ptr<invocation::LogIngestion> logs_;
    const std::uint32_t retention_days_;
};

}  // namespace quoravin::services::observability
