/*
 * Turns lists of object versions into report text and works out when a report is due and where it
 * is stored. The period length taken from a configuration is the divisor for the period number,
 * and that number then goes into both the object key and the checkpoint. The three body builders
 * each walk the entries once and differ in which versions they count. Nothing is shared between
 * calls.
 */
#include "services/s3/reports/report_objects.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {

namespace {

using models::date_time::Instant;
using nlohmann::json;

// The column order here must match the order of `fields` in inventory_csv; nothing else ties the
// two together.
constexpr std::string_view kInventoryHeader =
    "Bucket,Key,VersionId,IsLatest,DeleteMarker,Size,ETag,StorageClass,LastModified,Checksum\n";
constexpr std::string_view kAnalyticsHeader = "Bucket,StorageClass,ObjectCount,Bytes\n";
constexpr std::string_view kChecksumPrefix = "x-amz-checksum-";

// An object stored without the header counts as "STANDARD", so it shares one analytics line with
// objects that name that class explicitly.
std::string storage_class(const models::s3::Object& record) {
    const auto found = record.headers.find("x-amz-storage-class");
    return found == record.headers.end() ? std::string("STANDARD") : found->second;
}

// The first stored "x-amz-checksum-…" value in byte order of the names, else empty.
std::string_view checksum(const models::s3::Object& record) {
    // The headers are sorted by name, so the first name not below the prefix is the only
    // candidate: if it does not start with the prefix, none does. The returned view points into
    // `record`.
    const auto found = record.headers.lower_bound(std::string(kChecksumPrefix));
    if (found == record.headers.end() || !found->first.starts_with(kChecksumPrefix)) return {};
    return found->second;
}

using models::append_csv_field;

}  // namespace

// A missing or wrongly typed member at any level falls back to the daily period instead of
// throwing.
std::int64_t period_length(const json& configuration) {
    if (!configuration.is_object()) return kDailyPeriod;
    const auto schedule = configuration.find("Schedule");
    if (schedule == configuration.end() || !schedule->is_object()) return kDailyPeriod;
    const auto frequency = schedule->find("Frequency");
    if (frequency != schedule->end() && frequency->is_string() &&
        frequency->get_ref<const std::string&>() == "Weekly") {
        return kWeeklyPeriod;
    }
    return kDailyPeriod;
}

std::int64_t period_number(Instant now, std::int64_t length) {
    const std::int64_t seconds =
        std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    std::int64_t quotient = seconds / length;
    // Integer division rounds toward zero, so times before the epoch need one step down. With a
    // length of 86,400, second -1 gives quotient 0 and remainder -1, hence period -1, while second
    // -86,400 divides evenly and stays at -1. `length` must not be zero.
    if (seconds % length < 0) --quotient;
    return quotient;
}

std::string inventory_csv(std::string_view bucket, const std::vector<VersionEntry>& entries) {
    std::string out(kInventoryHeader);
    for (const auto& entry : entries) {
        const auto& record = *entry.record;
        // These strings are named locals because `fields` holds only views; temporaries would be
        // gone before the fields are appended.
        const std::string size = std::to_string(record.size);
        const std::string storage = storage_class(record);
        const std::string modified =
            models::date_time::rfc3339(record.modified, models::date_time::Zone::Numeric);
        const std::string_view fields[] = {
            bucket,
            entry.key,
            record.version_id ? std::string_view(*record.version_id) : std::string_view("null"),
            entry.latest ? "true" : "false",
            record.delete_marker ? "true" : "false",
            size,
            record.etag,
            storage,
            modified,
            checksum(record)};
        bool first = true;
        for (const auto field : fields) {
            if (!first) out.push_back(',');
            first = false;
            append_csv_field(out, field);
        }
        out.push_back('\n');
    }
    return out;
}

std::string analytics_csv(std::string_view bucket, const std::vector<VersionEntry>& entries) {
    struct Totals {
        std::uint64_t count = 0;
        std::uint64_t bytes = 0;
    };
    // A class gets an entry only when a counted version uses it, so without such versions the CSV
    // is the header line alone.
    std::map<std::string, Totals> classes;
    for (const auto& entry : entries) {
        if (!entry.latest || entry.record->delete_marker) continue;
        auto& totals = classes[storage_class(*entry.record)];
        ++totals.count;
        totals.bytes += entry.record->size;
    }
    std::string out(kAnalyticsHeader);
    for (const auto& [name, totals] : classes) {
        append_csv_field(out, bucket);
        out.push_back(',');
        append_csv_field(out, name);
        out += fmt::format(",{},{}\n", totals.count, totals.bytes);
    }
    return out;
}

std::string metrics_document(std::string_view bucket, std::string_view id,
                             const std::vector<VersionEntry>& entries, Instant now) {
    std::uint64_t current_bytes = 0;
    std::uint64_t current_objects = 0;
    std::uint64_t version_bytes = 0;
    std::uint64_t versions = 0;
    // Take one key with a latest version of 10 bytes and an older one of 5, and another key whose
    // latest version is a delete marker over one of 7 bytes. That gives versions 4, version_bytes
    // 22, current_objects 1 and current_bytes 10: the marker counts as a version but adds no bytes
    // and no current object.
    for (const auto& entry : entries) {
        ++versions;
        if (entry.record->delete_marker) continue;
        version_bytes += entry.record->size;
        if (!entry.latest) continue;
        ++current_objects;
        current_bytes += entry.record->size;
    }
    json document = {{"current_bytes", current_bytes},
                     {"current_objects", current_objects},
                     {"id", std::string(id)},
                     {"measured_at", models::date_time::rfc3339(now)},
                     {"source", std::string(bucket)},
                     {"version_bytes", version_bytes},
                     {"versions", versions}};
    // The replace handler substitutes invalid UTF-8, where the default handler would throw and
    // lose the whole document over one bad byte.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string report_key(std::string_view kind, std::string_view source, std::string_view id,
                       std::string_view prefix, std::int64_t period) {
    std::string base;
    if (kind == "metrics") {
        base = fmt::format("_quoravin/reports/metrics/{}", id);
    } else {
        while (prefix.ends_with('/')) prefix.remove_suffix(1);
        // An empty prefix leaves a leading slash, which is stripped below together with any the
        // prefix itself began with. For source "src", id "daily" and period 20000, prefix "a/b//"
        // gives "a/b/src/daily/20000.csv" and an empty prefix gives "src/daily/20000.csv".
        base = fmt::format("{}/{}/{}", prefix, source, id);
        const auto start = base.find_first_not_of('/');
        base.erase(0, start == std::string::npos ? base.size() : start);
    }
    return fmt::format("{}/{}.{}", base, period, kind == "metrics" ? "json" : "csv");
}

std::string report_checkpoint(std::string_view source, std::string_view kind, std::string_view id,
                              std::int64_t period, const json& configuration,
                              std::string_view generation) {
    // The order and number of parts are fixed by the checkpoints already stored: changing them
    // changes every digest, and existing reports would no longer be recognised. An empty
    // generation is left out rather than added as an empty string, which would give a different
    // digest.
    auto parts = json::array({source, kind, id, period, configuration});
    if (!generation.empty()) parts.push_back(generation);
    return digest(parts);
}

}  // namespace quoravin::services::s3::reports
