// The due index of the lifecycle pass and the instants it files: each key's and each upload's
// first due second, recomputed for the keys and uploads a commit changed.
#include "services/s3/archive/due_index.hpp"

#include <algorithm>
#include <limits>

#include "services/s3/archive/state.hpp"
#include "services/s3/record_diff.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3::lifecycle {

namespace {

using models::s3::Bucket;
using models::s3::Object;
using models::s3::VersionList;

// Always due: a lone delete marker has no age to wait for.
constexpr std::int64_t kAlways = std::numeric_limits<std::int64_t>::min();

// Keeps the smaller of the two seconds in `into`. An absent `second` changes nothing, so callers
// can fold in rules that never fall due without testing them first.
void earliest(std::optional<std::int64_t>& into, std::optional<std::int64_t> second) {
    if (second && (!into || *second < *into)) into = second;
}

// Calls each(storage_class, reference, days, date) for every transition of a matching rule that
// applies to `object` at its place in the bucket, in rule order.
template <class Each>
void each_transition(const Bucket& bucket, const std::string& key, const Object& object,
                     const std::vector<Rule>& rules, Each&& each) {
    // A version counts as current by its version id alone. Any other version is located in the
    // key's version list, newest first, and its index there is the number of versions newer than
    // it.
    const auto* current = bucket.objects.find(key);
    const bool is_current = current && (*current)->version_id == object.version_id;
    std::size_t index = 0;
    const VersionList* list = bucket.versions.find(key);
    if (!is_current) {
        if (!list) return;
        while (index < list->size() && (*list)[index]->version_id != object.version_id) ++index;
        // Index 0 has no newer neighbour to take an age from, and an index at the end means the
        // version is not listed. Both have no noncurrent transition, and this return also keeps
        // `index - 1` below within the list.
        if (index == 0 || index >= list->size()) return;
    }
    for (const auto& rule : rules) {
        if (!rule.filter.matches(key, object)) continue;
        if (is_current) {
            for (const auto& transition : rule.transitions) {
                each(transition.storage_class, object.modified, transition.days, transition.date);
            }
            continue;
        }
        for (const auto& transition : rule.noncurrent_transitions) {
            // With `newer_noncurrent_versions` at 2, indices 1 and 2 are spared and index 3 is the
            // first to move. The age runs from the modification of the version just above, which
            // is when this one stopped being the newest.
            if (transition.newer_noncurrent_versions < index && transition.days) {
                each(transition.storage_class, (*list)[index - 1]->modified, transition.days,
                     std::optional<Date>());
            }
        }
    }
}

}  // namespace

std::optional<std::string> transition_choice(const Bucket& bucket, const std::string& key,
                                             const Object& object, const std::vector<Rule>& rules,
                                             models::s3::Instant now) {
    std::optional<std::string> chosen;
    // The object's own class sets the floor, so a transition to an equal or lower rank is never
    // chosen. For an object ranked 1 with due targets ranked 2, 3 and 3 in rule order, `>=` lets
    // the second 3 replace the first.
    const auto floor = rank(archive::storage_class(object));
    each_transition(bucket, key, object, rules,
                    [&](const std::string& storage_class, models::s3::Instant reference,
                        std::optional<std::int64_t> days, std::optional<Date> date) {
                        const auto ranked = rank(storage_class);
                        if (ranked <= floor || !due(reference, days, date, now)) return;
                        if (!chosen || ranked >= rank(*chosen)) chosen = storage_class;
                    });
    return chosen;
}

std::optional<std::int64_t> transition_at(const Bucket& bucket, const std::string& key,
                                          const Object& object, const std::vector<Rule>& rules) {
    std::optional<std::int64_t> first;
    // Must apply the same floor as `transition_choice`: without it a class the object already has
    // would keep the key filed as due although the pass finds nothing to move. The class itself is
    // not filed, because a later transition may outrank the one that falls due first.
    const auto floor = rank(archive::storage_class(object));
    each_transition(bucket, key, object, rules,
                    [&](const std::string& storage_class, models::s3::Instant reference,
                        std::optional<std::int64_t> days, std::optional<Date> date) {
                        if (rank(storage_class) > floor)
                            earliest(first, due_at(reference, days, date));
                    });
    return first;
}

std::optional<std::int64_t> expiration_at(const Bucket& bucket, const std::string& key,
                                          const std::vector<Rule>& rules) {
    std::optional<std::int64_t> first;
    const auto* current = bucket.objects.find(key);
    const auto* list = bucket.versions.find(key);
    // Takes the minimum over all rules and all versions of the key, so one early version is enough
    // to make the whole key due. The pass then works out which versions are meant.
    for (const auto& rule : rules) {
        if (current && (rule.expiration_days || rule.expiration_date) &&
            rule.filter.matches(key, **current)) {
            earliest(first,
                     due_at((*current)->modified, rule.expiration_days, rule.expiration_date));
        }
        if (!rule.noncurrent_days || !list) continue;
        // Starting at the spared count plus one matches the test `newer < index` in the pass's
        // `noncurrent_due`. A count of 2 starts at index 3, an absent count at index 1, so `i - 1`
        // always exists.
        for (std::size_t i = std::size_t{rule.newer_noncurrent_versions.value_or(0)} + 1;
             i < list->size(); ++i) {
            if (rule.filter.matches(key, *(*list)[i])) {
                earliest(first,
                         due_at((*list)[i - 1]->modified, rule.noncurrent_days, std::nullopt));
            }
        }
    }
    return first;
}

// Keeps `queue` and `at` in step: each name in `at` has exactly one pair in the queue, under the
// same second. An empty `second` withdraws the entry.
void DueIndex::file(Filed& filed, Work work, const std::string& name,
                    std::optional<std::int64_t> second) {
    auto& queue = filed.queues[static_cast<std::size_t>(work)];
    auto& at = filed.at[static_cast<std::size_t>(work)];
    const auto found = at.find(name);
    if (found != at.end()) {
        if (second == found->second) return;
        // The queue is ordered by second first, so the old pair can only be erased with its old
        // second, which `at` remembers. Moving a name from 100 to 50 erases (100, name) and adds
        // (50, name). The queue goes first because erasing from `at` invalidates `found`.
        queue.erase({found->second, name});
        at.erase(found);
    }
    if (!second) return;
    queue.emplace(*second, name);
    at.emplace(name, *second);
}

// Recomputes a key from its whole state in `bucket` instead of adjusting old entries. All three
// kinds are filed even when empty, which is what removes entries of a key that has since been
// deleted or is no longer matched.
void DueIndex::file_key(Filed& filed, const Bucket& bucket, const std::string& key) {
    const auto* list = bucket.versions.find(key);
    std::optional<std::int64_t> expiration;
    std::optional<std::int64_t> marker;
    if (!filed.mfa) {
        expiration = expiration_at(bucket, key, filed.rules);
        // Only a delete marker that is the key's sole version counts as alone. The rule is matched
        // by prefix only, and `kAlways` makes the entry due at whatever second is asked for.
        if (list && list->size() == 1 && list->front()->delete_marker &&
            std::any_of(filed.rules.begin(), filed.rules.end(), [&](const Rule& rule) {
                return rule.expired_object_delete_marker && key.starts_with(rule.filter.prefix);
            })) {
            marker = kAlways;
        }
    }
    std::optional<std::int64_t> transition;
    const auto* current = bucket.objects.find(key);
    // Transitions are computed outside the MFA Delete test above, since they remove no version.
    if (current) earliest(transition, transition_at(bucket, key, **current, filed.rules));
    if (list) {
        for (const auto& version : *list) {
            if (version->delete_marker) continue;
            // A record listed as the current one too was looked at already.
            if (current && (*current)->blob == version->blob &&
                (*current)->version_id == version->version_id) {
                continue;
            }
            earliest(transition, transition_at(bucket, key, *version, filed.rules));
        }
    }
    file(filed, Work::Expiration, key, expiration);
    file(filed, Work::LoneMarker, key, marker);
    file(filed, Work::Transition, key, transition);
}

void DueIndex::file_upload(Filed& filed, const std::string& id,
                           const models::s3::UploadPtr* upload) {
    // A null `upload` means it was completed or aborted. `first` then stays empty and filing it
    // drops the entry.
    std::optional<std::int64_t> first;
    if (upload) {
        for (const auto& rule : filed.rules) {
            if (rule.aborts && (*upload)->key.starts_with(rule.filter.prefix)) {
                earliest(first, due_at((*upload)->initiated, rule.abort_days, std::nullopt));
            }
        }
    }
    file(filed, Work::Abort, id, first);
}

// The caller must hold `mutex_`. Erasing first means that a bucket without a configuration ends up
// with no entry, and that the `emplace` at the end cannot meet an old one.
void DueIndex::rebuild_locked(const Bucket& bucket) {
    buckets_.erase(bucket.name);
    const auto document = bucket.settings.find("lifecycle");
    if (document == bucket.settings.end()) return;
    Filed filed;
    filed.document = document->second;
    try {
        // When this throws, `filed.rules` stays empty, so no key or upload gets an entry. The
        // bucket is still filed with its document, so `buckets()` names it and `note` does not
        // parse the same text again on each commit.
        filed.rules = rules(filed.document);
    } catch (const models::error::AwsError&) {
        // No entries: the pass reads the configuration itself and fails on it.
    }
    // Has to be set before the keys are filed, because `file_key` reads it.
    filed.mfa = versioning::mfa_enabled(bucket);
    for (const auto& [key, object] : bucket.objects) file_key(filed, bucket, key);
    // Adds the keys that have versions but no current object. Those with a current object were
    // filed by the loop above, which already looks at their versions.
    for (const auto& [key, list] : bucket.versions) {
        if (!bucket.objects.contains(key)) file_key(filed, bucket, key);
    }
    for (const auto& [id, upload] : bucket.uploads) file_upload(filed, id, &upload);
    buckets_.emplace(bucket.name, std::move(filed));
}

void DueIndex::rebuild(const Bucket& bucket) {
    std::lock_guard lock(mutex_);
    rebuild_locked(bucket);
}

void DueIndex::note(const Bucket* before, const Bucket* after) {
    std::lock_guard lock(mutex_);
    if (!after) {
        if (before) buckets_.erase(before->name);
        return;
    }
    const auto filed = buckets_.find(after->name);
    const auto document = after->settings.find("lifecycle");
    if (document == after->settings.end()) {
        if (filed != buckets_.end()) buckets_.erase(filed);
        return;
    }
    // The stored entries hold only for the rules and MFA state they were computed from. If either
    // differs, every key may have a new second, so the difference between the two values is not
    // enough.
    if (!before || filed == buckets_.end() || filed->second.document != document->second ||
        filed->second.mfa != versioning::mfa_enabled(*after)) {
        rebuild_locked(*after);
        return;
    }
    auto& entries = filed->second;
    // A commit can change both the current object and the version list of one key. Collecting the
    // keys in a set files each of them once, after the difference is complete, from the whole
    // state in `after`.
    std::set<std::string, std::less<>> keys;
    diff_records(
        *before, *after,
        [&](const std::string& key, const models::s3::ObjectPtr*, const models::s3::ObjectPtr*) {
            keys.insert(key);
        },
        [&](const std::string& key, const VersionList*, const VersionList*) { keys.insert(key); },
        [&](const std::string& id, const models::s3::UploadPtr*, const models::s3::UploadPtr* is) {
            file_upload(entries, id, is);
        });
    for (const auto& key : keys) file_key(entries, *after, key);
}

std::vector<std::string> DueIndex::buckets() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(buckets_.size());
    for (const auto& [name, filed] : buckets_) names.push_back(name);
    return names;
}

std::vector<std::string> DueIndex::due(std::string_view bucket, Work work, std::int64_t now) const {
    std::vector<std::string> found;
    std::lock_guard lock(mutex_);
    const auto filed = buckets_.find(bucket);
    if (filed == buckets_.end()) return found;
    for (const auto& [second, name] : filed->second.queues[static_cast<std::size_t>(work)]) {
        // The queue runs in order of seconds, so the first later one ends the search. With (10,
        // b), (20, a) and (50, c) at `now` 20, the loop takes b and a, and the sort below returns
        // a, b. An entry due exactly at `now` is included.
        if (second > now) break;
        found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::size_t DueIndex::size() const {
    std::lock_guard lock(mutex_);
    std::size_t entries = 0;
    for (const auto& [name, filed] : buckets_) {
        // Counting `at` is enough, as it holds one name for each pair in the queues.
        for (const auto& at : filed.at) entries += at.size();
    }
    return entries;
}

}  // namespace quoravin::services::s3::lifecycle
