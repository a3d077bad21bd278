/*
 * Compares a bucket before and after a change and appends a journal row for each object version
 * that was added, altered or removed. Only the keys named by the difference are expanded into
 * rows, on both sides, and the two sorted maps are then matched by identity.
 */
#include "services/s3/reports/journal.hpp"

#include <map>
#include <set>
#include <string>

#include "models/error.hpp"
#include "services/s3/record_diff.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3::reports {

namespace {

using Rows = std::map<std::string, nlohmann::json>;

// The keys whose current version or version list differs between the two values; found through
// the maps' own difference, so that the cost follows the change.
std::set<std::string> changed_keys(const models::s3::Bucket& before,
                                   const models::s3::Bucket& after) {
    std::set<std::string> keys;
    // The last callback is empty because uploads in progress are not journalled.
    diff_records(
        before, after,
        [&](const std::string& key, const models::s3::ObjectPtr*, const models::s3::ObjectPtr*) {
            keys.insert(key);
        },
        [&](const std::string& key, const models::s3::VersionList*,
            const models::s3::VersionList*) { keys.insert(key); },
        [](const std::string&, const models::s3::UploadPtr*, const models::s3::UploadPtr*) {});
    return keys;
}

// Identity → row of every reported version of `keys`; a later entry of the same identity counts.
Rows rows_of(const models::s3::Bucket& bucket, const std::set<std::string>& keys,
             std::string_view name) {
    Rows out;
    for (const auto& key : keys) {
        for (const auto& entry : key_versions(bucket, key)) {
            // The zero byte keeps key "a" with version "b1" apart from key "ab" with version "1".
            // A record without a version id counts as "null".
            std::string identity = entry.key;
            identity += '\0';
            identity += entry.record->version_id.value_or("null");
            out.insert_or_assign(std::move(identity),
                                 row(name, entry.key, *entry.record, entry.latest));
        }
    }
    return out;
}

}  // namespace

// A null `previous` means a new bucket, so all its versions are journalled as new. Only `state` is
// changed here; keeping it is up to the caller.
void record_journal(const models::s3::Bucket* previous, const models::s3::Bucket& next,
                    State& state, models::date_time::Instant now) {
    static const models::s3::Bucket kNoBucket;
    const auto keys = changed_keys(previous ? *previous : kNoBucket, next);
    const auto before = previous ? rows_of(*previous, keys, next.name) : Rows();
    const auto after = rows_of(next, keys, next.name);
    const auto recorded = models::date_time::rfc3339(now, models::date_time::Zone::Numeric);
    // Takes the row by value, so the event members never reach the maps being compared. The
    // sequence rises before use: after 41 the next row gets 42.
    auto append = [&](nlohmann::json row, std::string_view type) {
        row["event_id"] = ++state.sequence;
        row["recorded_at"] = recorded;
        row["event_type"] = type;
        state.journal.push_back(row);
    };
    for (const auto& [identity, row] : after) {
        auto old = before.find(identity);
        if (old != before.end() && old->second == row) continue;
        append(row, row["delete_marker"].get<bool>() ? "DELETE_MARKER" : "UPSERT");
    }
    // A removed version is journalled with its last known contents, after all additions and
    // changes.
    for (const auto& [identity, row] : before) {
        if (!after.contains(identity)) append(row, "DELETE");
    }
    // Exactly `max_journal_rows` is still accepted. On a throw `state` already holds the new rows,
    // so the caller must not store it.
    if (state.journal.size() > max_journal_rows) {
        throw AwsError("ServiceQuotaExceeded", "Metadata journal exceeds 100000 rows", 400);
    }
}

}  // namespace quoravin::services::s3::reports
