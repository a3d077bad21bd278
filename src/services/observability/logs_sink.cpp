/*
 * Delivers journal records to Logs, singly or in batches. Both paths build an entry with
 * logs_entry and pass it to the shared ingestion with the configured retention. A refused entry
 * leaves the single path as an exception, while the batch path returns one outcome per record, in
 * the order given.
 */
#include "services/observability/logs_sink.hpp"

#include "services/observability/sink_records.hpp"

namespace quoravin::services::observability {

LogsSink::LogsSink(std::string account, std::shared_ptr<invocation::LogIngestion> logs,
                   std::uint32_t retention_days)
    : account_(std::move(account)), logs_(std::move(logs)), retention_days_(retention_days) {}

void LogsSink::deliver(const journal::Record& record) {
    auto entry = logs_entry(record, account_);
    logs_->ingest_structured({std::move(entry.region), std::move(entry.group),
                              std::move(entry.stream), std::move(entry.event_id),
                              std::move(entry.message),
                              journal::changed_state(record.kind, record.payload)},
                             retention_days_);
}

std::vector<Outcome> LogsSink::deliver_many(const std::vector<journal::StoredPtr>& records) {
    std::vector<Outcome> outcomes(records.size());
    std::vector<invocation::StructuredEntry> entries;
    std::vector<std::size_t> placed;  // the record of each entry
    entries.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        try {
            auto entry = logs_entry(*records[i], account_);
            entries.push_back({std::move(entry.region), std::move(entry.group),
                               std::move(entry.stream), std::move(entry.event_id),
                               std::move(entry.message), records[i]->changed_state()});
            placed.push_back(i);
        } catch (const AwsError& refused) {
            // The refusal stays with this record, and the rest of the batch still goes out.
            // Exceptions other than AwsError end the whole call.
            outcomes[i] = refused;
        }
    }
    if (entries.empty()) return outcomes;
    auto stored = logs_->ingest_structured_many(std::move(entries), retention_days_);
    // The results follow the entries, not the records. If the second of three records was refused,
    // placed is {0, 2} and stored[1] goes to outcomes[2].
    for (std::size_t i = 0; i < placed.size(); ++i) outcomes[placed[i]] = std::move(stored[i]);
    return outcomes;
}

}  // namespace quoravin::services::observability
