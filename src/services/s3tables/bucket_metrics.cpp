/*
 * Adds up the record and data file counts of a table bucket's tables from their current Iceberg
 * snapshots. Each table's metadata object is looked up on every call, but the file is read and
 * parsed again only when its location, version or ETag differs from what measured_ holds for that
 * table's ARN.
 */
#include "services/s3tables/bucket_metrics.hpp"

#include <charconv>
#include <string>

#include "models/date_time.hpp"
#include "models/json/members.hpp"
#include "services/clock/clock.hpp"
#include "services/invocation/table_warehouses.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/iceberg.hpp"
#include "services/s3tables/metadata_files.hpp"

namespace quoravin::services::s3tables {

using nlohmann::json;

namespace {

// A summary count: a decimal text in the signed 64-bit range with an optional sign; else 0.
std::int64_t summary_count(const json& summary, const char* name) {
    const auto* value = member_of(summary, name);
    if (!value || !value->is_string()) return 0;
    std::string digits = value->get<std::string>();
    // from_chars accepts a minus sign but no plus, so "+42" is cut to "42" first.
    if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
    if (digits.empty() || digits.front() == '+') return 0;
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // The number must use up the whole text: "12x" counts as 0, and so does 9223372036854775808,
    // one past the range.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return parsed;
}

}  // namespace

json BucketMetrics::measure(const TableBucket& bucket) {
    std::int64_t records = 0;
    std::int64_t data_files = 0;
    for (const auto& [key, table] : bucket.tables) {
        // A table without metadata adds no records or files but still counts in tableCount.
        if (!table->metadata) continue;
        const auto& location = *table->metadata;
        const auto [name, object_key] = iceberg::s3_location(location);
        const auto stat = warehouses(s3_).metadata(name, object_key);
        auto& cached = measured_[table->arn];
        if (cached.location != location || cached.version != stat->version_id ||
            cached.etag != stat->etag) {
            const auto document = files_.read_metadata(location, *table);
            // The counts start at zero, so a file without a matching current snapshot is kept as
            // an empty one.
            MeasuredFile counted{location, stat->version_id, stat->etag, 0, 0};
            const auto* snapshots = member_of(document, "snapshots");
            const auto* current_id = member_of(document, "current-snapshot-id");
            if (snapshots && snapshots->is_array()) {
                for (const auto& snapshot : *snapshots) {
                    const auto* id = member_of(snapshot, "snapshot-id");
                    if (!id || !current_id || *id != *current_id) continue;
                    const auto* summary = member_of(snapshot, "summary");
                    if (summary) {
                        counted.records = summary_count(*summary, "total-records");
                        counted.data_files = summary_count(*summary, "total-data-files");
                    }
                    break;
                }
            }
            // Stored only after the file was read, so a read that throws leaves the old entry and
            // the next call tries again.
            cached = std::move(counted);
        }
        // Runs for reused counts too, so a file with a count of -5 is refused each time.
        if (cached.records < 0 || cached.data_files < 0) throw bad_request();
        if (__builtin_add_overflow(records, cached.records, &records) ||
            __builtin_add_overflow(data_files, cached.data_files, &data_files)) {
            throw bad_request();
        }
    }
    return {
        {"dataFileCount", data_files},
        {"measuredAt", models::date_time::rfc3339(clock_->now(), models::date_time::Zone::Numeric)},
        {"recordCount", records},
        {"tableBucketARN", bucket.arn},
        {"tableCount", bucket.tables.size()}};
}

}  // namespace quoravin::services::s3tables
