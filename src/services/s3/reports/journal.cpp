#include "services/s3/reports/journal.hpp"

#include <map>
#include <string>

#include "models/error.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3::reports {

namespace {

using Rows = std::map<std::string, nlohmann::json>;

// Identity → row of every reported version; a later entry of the same identity counts.
Rows rows_of(const models::s3::Bucket* bucket, std::string_view name) {
    Rows out;
    if (bucket == nullptr) return out;
    for (const auto& entry : objects(*bucket)) {
        std::string identity = entry.key;
        identity += '\0';
        identity += entry.record->version_id.value_or("null");
        out.insert_or_assign(std::move(identity),
                             row(name, entry.key, *entry.record, entry.latest));
    }
    return out;
}

}  // namespace

void record_journal(const models::s3::Bucket* previous, const models::s3::Bucket& next,
                    State& state, models::date_time::Instant now) {
    const auto before = rows_of(previous, next.name);
    const auto after = rows_of(&next, next.name);
    const auto recorded = models::date_time::rfc3339(now, models::date_time::Zone::Numeric);
    auto append = [&](nlohmann::json row, std::string_view type) {
        row["event_id"] = ++state.sequence;
        row["recorded_at"] = recorded;
        row["event_type"] = type;
        state.journal.push_back(std::move(row));
    };
    for (const auto& [identity, row] : after) {
        auto old = before.find(identity);
        if (old != before.end() && old->second == row) continue;
        append(row, row["delete_marker"].get<bool>() ? "DELETE_MARKER" : "UPSERT");
    }
    for (const auto& [identity, row] : before) {
        if (!after.contains(identity)) append(row, "DELETE");
    }
    if (state.journal.size() > max_journal_rows) {
        throw AwsError("ServiceQuotaExceeded", "Metadata journal exceeds 100000 rows", 400);
    }
}

}  // namespace quoravin::services::s3::reports
