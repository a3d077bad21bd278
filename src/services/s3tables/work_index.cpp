/*
 * Keeps the due times of snapshot expiry and metrics, and the set of replicated tables, so that
 * asking what is due does not walk the catalog. Each schedule is held twice: a map from key to due
 * time, and a set of (due, key) pairs sorted by time. The map supplies the exact pair to erase
 * from the set, so the two must change together. Updates forget a key's entries first and then
 * take them again from the new state; the queries read the sorted sets from the front and stop at
 * the first time past `now`.
 */
#include "services/s3tables/work_index.hpp"

#include <limits>

#include "models/date_time.hpp"
#include "services/s3tables/replication.hpp"

namespace quoravin::services::s3tables {

namespace {

// The lowest value is at or before any `now` and sorts ahead of every real time.
constexpr std::int64_t due_now = std::numeric_limits<std::int64_t>::min();

// `last` plus `period`, saturating; due at once without a readable `last`.
std::int64_t due_after(const std::optional<std::int64_t>& last, std::int64_t period) {
    if (!last) return due_now;
    // Compared before adding, because signed overflow is undefined; this relies on `period` not
    // being negative.
    if (*last > std::numeric_limits<std::int64_t>::max() - period)
        return std::numeric_limits<std::int64_t>::max();
    // With snapshot_period_ms, a last run at 1,000 is due again at 3,601,000.
    return *last + period;
}

// The last run of a table's snapshot job, when it has one that reads.
std::optional<std::int64_t> last_snapshot_run(const models::s3tables::Table& table) {
    const auto job = table.jobs.find("icebergSnapshotManagement");
    if (job == table.jobs.end() || !job->second.is_object()) return std::nullopt;
    const auto at = job->second.find("lastRunTimestamp");
    if (at == job->second.end() || !at->is_string()) return std::nullopt;
    // Text that does not parse gives no time, which due_after turns into due at once.
    return instant_milliseconds(at->get_ref<const std::string&>());
}

bool snapshot_enabled(const models::s3tables::Table& table) {
    const auto entry = table.maintenance.find("icebergSnapshotManagement");
    if (entry == table.maintenance.end() || !entry->second.is_object()) return false;
    const auto status = entry->second.find("status");
    return status != entry->second.end() && *status == "enabled";
}

}  // namespace

std::optional<std::int64_t> instant_milliseconds(std::string_view text) {
    const auto instant = models::date_time::parse_rfc3339(text);
    if (!instant) return std::nullopt;
    // The cast cuts towards zero: 1.9996 s after the epoch becomes 1999.
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch())
        .count();
}

void WorkIndex::reset(const models::s3tables::TableCatalog& state) {
    *this = WorkIndex();
    for (const auto& [key, bucket] : state.buckets) {
        take_bucket_metrics(key, *bucket);
        for (const auto& [table_key, table] : bucket->tables)
            take_table(*bucket, {key, table_key}, *table);
    }
}

void WorkIndex::refresh(const models::s3tables::TableCatalog& state,
                        const std::map<std::string, models::s3tables::BucketPtr>& buckets,
                        const std::set<std::string>& whole, const std::set<Key>& tables) {
    for (const auto& [key, before] : buckets) {
        const auto* now = state.buckets.find(key);
        if (!now || whole.contains(key)) {
            forget_bucket(key);
            if (!now) continue;
            take_bucket_metrics(key, **now);
            for (const auto& [table_key, table] : (*now)->tables)
                take_table(**now, {key, table_key}, *table);
            continue;
        }
        // Keys sort by bucket and then table, and "" sorts before any other table key, so the walk
        // starts at this bucket's first entry and ends where the bucket changes.
        for (auto at = tables.lower_bound({key, ""}); at != tables.end() && at->first == key;
             ++at) {
            // Forgotten before the lookup, so a removed table leaves nothing behind and a changed
            // due time leaves no old pair in the order.
            forget_table(*at);
            if (const auto* table = (*now)->tables.find(at->second))
                take_table(**now, *at, **table);
        }
    }
}

bool WorkIndex::idle(std::int64_t now) const {
    if (!replicated_.empty()) return false;
    // The first pair has the earliest time, so it answers for the whole set; a time equal to `now`
    // counts as due.
    if (!snapshot_order_.empty() && snapshot_order_.begin()->first <= now) return false;
    return metrics_order_.empty() || metrics_order_.begin()->first > now;
}

std::set<WorkIndex::Key> WorkIndex::candidates(std::int64_t now) const {
    // Replicated tables are candidates at any time; one whose snapshot is also due still appears
    // once.
    std::set<Key> out = replicated_;
    for (const auto& [due, key] : snapshot_order_) {
        if (due > now) break;
        out.insert(key);
    }
    return out;
}

std::set<std::string> WorkIndex::metrics_due(std::int64_t now) const {
    std::set<std::string> out;
    for (const auto& [due, key] : metrics_order_) {
        if (due > now) break;
        out.insert(key);
    }
    return out;
}

void WorkIndex::forget_bucket(const std::string& bucket) {
    if (const auto found = metrics_due_.find(bucket); found != metrics_due_.end()) {
        metrics_order_.erase({found->second, bucket});
        metrics_due_.erase(found);
    }
    for (auto at = snapshot_due_.lower_bound({bucket, ""});
         at != snapshot_due_.end() && at->first.first == bucket;) {
        // The pair is built from the map's entry, so it has to go before that entry is erased.
        snapshot_order_.erase({at->second, at->first});
        at = snapshot_due_.erase(at);
    }
    // Adding a zero character gives the next string after `bucket` in sort order, so the range
    // holds exactly this bucket's tables: for "a" it stops before "ab".
    replicated_.erase(replicated_.lower_bound({bucket, ""}),
                      replicated_.lower_bound({bucket + '\0', ""}));
}

void WorkIndex::forget_table(const Key& key) {
    if (const auto found = snapshot_due_.find(key); found != snapshot_due_.end()) {
        snapshot_order_.erase({found->second, key});
        snapshot_due_.erase(found);
    }
    replicated_.erase(key);
}

void WorkIndex::take_table(const models::s3tables::TableBucket& bucket, const Key& key,
                           const models::s3tables::Table& table) {
    // A table with a replica source or without metadata gets no entry at all, neither a due time
    // nor a place among the replicated.
    if (table.replica_source || !table.metadata) return;
    if (snapshot_enabled(table)) {
        const auto due = due_after(last_snapshot_run(table), snapshot_period_ms);
        // This overwrites the map but not the order, so an earlier entry for `key` must already be
        // forgotten.
        snapshot_due_[key] = due;
        snapshot_order_.insert({due, key});
    }
    if (effective_replication(bucket, table)) replicated_.insert(key);
}

void WorkIndex::take_bucket_metrics(const std::string& key,
                                    const models::s3tables::TableBucket& bucket) {
    if (!bucket.metrics) return;
    const auto last =
        bucket.last_metrics ? instant_milliseconds(*bucket.last_metrics) : std::nullopt;
    const auto due = due_after(last, metrics_period_ms);
    metrics_due_[key] = due;
    metrics_order_.insert({due, key});
}

}  // namespace quoravin::services::s3tables
