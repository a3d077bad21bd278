/*
 * Keeps for each bucket a time-ordered set of keys, so that finding due keys means reading its
 * front instead of scanning the objects. `due` first brings the bucket's entry up to date, by a
 * full build or from the records that changed, and calls `refresh` for each key concerned.
 * `refresh` computes the earliest due instant over the key's versions and files it in two
 * structures that must agree. A mutex guards the public methods; `refresh` relies on its caller
 * holding it.
 */
#include "services/s3/reports/tiering_index.hpp"

#include <algorithm>

#include "services/s3/record_diff.hpp"
#include "services/s3/reports/filter.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports::tiering {

namespace {

// The earliest instant from `now` on at which one of the plans moves `version` of `key`.
std::optional<Instant> version_due(const std::vector<Plan>& plans, const std::string& key,
                                   const models::s3::Object& version, Instant now) {
    if (!eligible(version) || key.starts_with(reports_prefix)) return std::nullopt;
    std::optional<Instant> earliest;
    for (const auto& plan : plans) {
        if (!plan.enabled || !matches_filter(plan.filter, key, version.tags)) continue;
        const auto due = next_due(plan.tierings, version, now);
        if (due && (!earliest || *due < *earliest)) earliest = due;
    }
    return earliest;
}

}  // namespace

void TieringIndex::refresh(Entry& entry, const models::s3::Bucket& bucket,
                           const std::vector<Plan>& plans, const std::string& key, Instant now) {
    if (const auto found = entry.due_of.find(key); found != entry.due_of.end()) {
        // The old instant in `due_of` is needed to find the pair in `order`, so the set is cleaned
        // before the map entry goes. Otherwise a stale pair would keep the key due.
        entry.order.erase({found->second, key});
        entry.due_of.erase(found);
    }
    std::optional<Instant> earliest;
    const auto consider = [&](const models::s3::Object& version) {
        const auto due = version_due(plans, key, version, now);
        if (due && (!earliest || *due < *earliest)) earliest = due;
    };
    if (const auto* current = bucket.objects.find(key)) consider(**current);
    // The current version may be in this list too; seeing it twice does not change the minimum.
    if (const auto* list = bucket.versions.find(key)) {
        for (const auto& version : *list) consider(*version);
    }
    if (!earliest) return;
    entry.due_of.emplace(key, *earliest);
    entry.order.emplace(*earliest, key);
}

std::vector<std::string> TieringIndex::due(const models::s3::BucketPtr& bucket,
                                           const std::vector<Plan>& plans,
                                           std::string_view plans_text, Instant now) {
    std::lock_guard lock(mutex_);
    auto& entry = buckets_[bucket->name];
    // No `seen` value means a new entry. Stored instants depend on the plans, so changed
    // configuration text discards them all.
    if (!entry.seen || entry.plans_text != plans_text) {
        entry = Entry{};
        entry.plans_text = std::string(plans_text);
        for (const auto& [key, version] : bucket->objects) {
            refresh(entry, *bucket, plans, key, now);
        }
        for (const auto& [key, list] : bucket->versions) {
            // Keys with a current object were handled by the loop before; this adds those that
            // have just older versions or delete markers.
            if (!bucket->objects.contains(key)) refresh(entry, *bucket, plans, key, now);
        }
    } else if (entry.seen != bucket) {
        std::set<std::string> changed;
        diff_records(
            *entry.seen, *bucket,
            [&](const std::string& key, const auto*, const auto*) { changed.insert(key); },
            [&](const std::string& key, const auto*, const auto*) { changed.insert(key); },
            [](const std::string&, const auto*, const auto*) {});
        for (const auto& key : changed) refresh(entry, *bucket, plans, key, now);
    }
    entry.seen = bucket;
    std::vector<std::string> keys;
    // Reading does not remove a key: it stays due on later calls until its records or the plans
    // change, so work left over by a budget is found again.
    for (auto it = entry.order.begin(); it != entry.order.end() && it->first <= now; ++it) {
        keys.push_back(it->second);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void TieringIndex::forget(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const auto found = buckets_.find(name); found != buckets_.end()) buckets_.erase(found);
}

void TieringIndex::keep_only(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    std::erase_if(buckets_, [&](const auto& entry) {
        // The binary search is why `names` has to be sorted; in unsorted names a bucket could be
        // missed and its entry dropped.
        return !std::binary_search(names.begin(), names.end(), entry.first);
    });
}

}  // namespace quoravin::services::s3::reports::tiering
