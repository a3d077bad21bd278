// One lifecycle pass over the buckets with a lifecycle configuration, in three phases:
// expirations, then aborted uploads and lone delete markers, then transitions. Work is collected
// without gates and every change is checked again under the bucket's gate before it is made.
#include <set>
#include <tuple>

#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/archive/storage_class.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/lifecycle/rules.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3 {

namespace {

// The view points into the bucket's own settings, so it may be used only while that bucket
// snapshot is alive. Nothing is returned for a bucket without a configuration.
std::optional<std::string_view> lifecycle_of(const Bucket& bucket) {
    const auto found = bucket.settings.find("lifecycle");
    if (found == bucket.settings.end()) return std::nullopt;
    return std::string_view(found->second);
}

// A bucket may be deleted between collecting the work and doing it; callers take this error as
// nothing left to do and pass on all others.
bool no_such_bucket(const AwsError& error) { return error.code == "NoSuchBucket"; }

// A rule with neither days nor a date expires no current object. The rule's filter is not looked
// at here, so callers must match it themselves.
bool expiration_due(const lifecycle::Rule& rule, const models::s3::Object& object,
                    models::s3::Instant now) {
    return (rule.expiration_days || rule.expiration_date) &&
           lifecycle::due(object.modified, rule.expiration_days, rule.expiration_date, now);
}

// Whether a rule expires the version at index `index` of `list` (index 0 is the newest).
bool noncurrent_due(const lifecycle::Rule& rule, const std::string& key,
                    const models::s3::VersionList& list, std::size_t index,
                    models::s3::Instant now) {
    // A version counts as noncurrent from the moment its newer neighbour was written, hence the
    // date of list[index - 1]; index must therefore be at least 1. With one newer noncurrent
    // version to keep, index 1 fails 1 < 1 and stays, while index 2 passes.
    return rule.noncurrent_days && rule.newer_noncurrent_versions.value_or(0) < index &&
           rule.filter.matches(key, *list[index]) &&
           lifecycle::due(list[index - 1]->modified, rule.noncurrent_days, std::nullopt, now);
}

// Both fields must agree: where neither side has a version id, only the blob tells a rewritten
// object from the one that was collected.
bool same_version(const models::s3::Object& object, const lifecycle::Candidate& candidate) {
    return object.blob == candidate.blob && object.version_id == candidate.version_id;
}

}  // namespace

// Gives the storage class that a version should move to now, or nothing. Collecting and applying
// both ask this method, so a collected target can be checked again by comparing the two answers.
std::optional<std::string> S3::transition_due(const Bucket& bucket, const std::string& key,
                                              const models::s3::Object& object,
                                              const std::vector<lifecycle::Rule>& rules) const {
    const auto now = clock().now();
    const auto* current = bucket.objects.find(key);
    // The current object is recognised by version id; any other version needs its place in the
    // version list, because noncurrent rules depend on it.
    const bool is_current = current && (*current)->version_id == object.version_id;
    std::size_t index = 0;
    const models::s3::VersionList* list = bucket.versions.find(key);
    if (!is_current) {
        if (!list) return std::nullopt;
        while (index < list->size() && (*list)[index]->version_id != object.version_id) ++index;
        // The first entry has no newer neighbour to count the days from, and a version that is not
        // in the list can't be judged.
        if (index == 0 || index >= list->size()) return std::nullopt;
    }
    std::optional<std::string> chosen;
    // Versions move only to a higher rank than the one they have, which also keeps a finished
    // transition from becoming due again.
    const auto floor = lifecycle::rank(archive::storage_class(object));
    const auto consider = [&](const std::string& storage_class) {
        const auto rank = lifecycle::rank(storage_class);
        if (rank <= floor) return;
        // Among the due classes the highest rank wins, whatever the order of the rules: with
        // STANDARD_IA and DEEP_ARCHIVE both due, the object goes straight to DEEP_ARCHIVE. On
        // equal rank the later one is taken.
        if (!chosen || rank >= lifecycle::rank(*chosen)) chosen = storage_class;
    };
    for (const auto& rule : rules) {
        if (!rule.filter.matches(key, object)) continue;
        if (is_current) {
            for (const auto& transition : rule.transitions) {
                if (lifecycle::due(object.modified, transition.days, transition.date, now)) {
                    consider(transition.storage_class);
                }
            }
            continue;
        }
        for (const auto& transition : rule.noncurrent_transitions) {
            // The index equals the number of newer versions including the first entry, so a limit
            // of 2 spares indexes 1 and 2 and lets index 3 move.
            if (transition.newer_noncurrent_versions < index && transition.days &&
                lifecycle::due((*list)[index - 1]->modified, transition.days, std::nullopt,
                               now)) {
                consider(transition.storage_class);
            }
        }
    }
    return chosen;
}

// Reads bucket snapshots without taking a gate, so the result is only a list of suggestions. A
// version that two rules expire appears twice; the second attempt finds it gone and does nothing.
// MFA and object protection are left to expire_candidate.
std::vector<lifecycle::Candidate> S3::lifecycle_candidates() const {
    std::vector<lifecycle::Candidate> found;
    const auto now = clock().now();
    for (const auto& bucket : buckets()) {
        const auto document = lifecycle_of(*bucket);
        if (!document) continue;
        for (const auto& rule : lifecycle::rules(*document)) {
            if (rule.expiration_days || rule.expiration_date) {
                for (const auto& [key, object] : bucket->objects) {
                    if (rule.filter.matches(key, *object) && expiration_due(rule, *object, now)) {
                        found.push_back({bucket->name, key, object->blob, object->version_id, true});
                    }
                }
            }
            if (!rule.noncurrent_days) continue;
            for (const auto& [key, list] : bucket->versions) {
                // Starts at 1 because noncurrent_due looks at the entry before.
                for (std::size_t i = 1; i < list.size(); ++i) {
                    if (noncurrent_due(rule, key, list, i, now)) {
                        found.push_back({bucket->name, key, list[i]->blob, list[i]->version_id,
                                         false});
                    }
                }
            }
        }
    }
    return found;
}

// Returns true only after a committed change, and false when the candidate no longer applies.
// Errors from the protection check or the commit reach the caller.
bool S3::expire_candidate(const lifecycle::Candidate& candidate) {
    // The shared pointer is declared before the lock so that it outlives it: the mutex is unlocked
    // first and only then released.
    auto held = gate(candidate.bucket);
    std::lock_guard lock(*held);
    BucketPtr read;
    try {
        // Read under the gate, so that the checks and the commit below start from the bucket as it
        // is now, not as it was when collected.
        read = bucket(candidate.bucket);
    } catch (const AwsError& error) {
        if (no_such_bucket(error)) return false;
        throw;
    }
    // With MFA enabled for the bucket, a pass expires nothing in it, neither current objects nor
    // old versions.
    if (versioning::mfa_enabled(*read)) return false;
    const auto document = lifecycle_of(*read);
    if (!document) return false;
    const auto now = clock().now();
    const auto rules = lifecycle::rules(*document);
    // Changes go into a copy; the untouched snapshot is still needed for the commit and to find
    // out what was removed.
    Bucket working = *read;
    std::string event = "LifecycleExpiration:Delete";
    if (candidate.current) {
        const auto* current = read->objects.find(candidate.key);
        if (!current || !same_version(**current, candidate)) return false;
        const bool matched = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
            return rule.filter.matches(candidate.key, **current) &&
                   expiration_due(rule, **current, now);
        });
        if (!matched) return false;
        // With versioning the object is hidden behind a new delete marker. Only the other branch
        // erases it, and so only that one asks whether the object may be deleted.
        if (objects::versioning(*read)) {
            models::s3::Object marker;
            marker.modified = now;
            marker.delete_marker = true;
            objects::publish(working, candidate.key, std::move(marker), ids());
            event = "LifecycleExpiration:DeleteMarkerCreated";
        } else {
            protection::deletable(**current, retention_now(*read), false);
            working.objects.erase(candidate.key);
        }
    } else {
        const auto* list = read->versions.find(candidate.key);
        if (!list) return false;
        std::size_t index = 0;
        while (index < list->size() && !same_version(*(*list)[index], candidate)) ++index;
        // The position may have shifted since collection. If the newer versions were deleted
        // meanwhile, the candidate now stands at index 0 and must not expire as noncurrent.
        if (index == 0 || index >= list->size()) return false;
        const bool matched = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
            return noncurrent_due(rule, candidate.key, *list, index, now);
        });
        if (!matched) return false;
        protection::deletable(*(*list)[index], retention_now(*read), false);
        // The list in the snapshot stays as it is, so the entry is removed from a copy. As index
        // is at least 1, the copy never ends up empty.
        models::s3::VersionList kept = *list;
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
        working.versions.insert_or_assign(candidate.key, std::move(kept));
    }
    // The commit comes before the purge: if it throws, the purge is not reached and the catalogued
    // versions keep their bytes.
    delivery::with_mutation(event, std::nullopt, [&] { commit(read.get(), &working); });
    purge_removed(*read, working);
    return true;
}

// Drops overdue uploads and lone delete markers of one bucket in a single commit. The rules are
// parsed before the gate is taken, which keeps the time under the gate short.
void S3::clear_lifecycle_leftovers(const std::string& name) {
    BucketPtr before;
    try {
        before = bucket(name);
    } catch (const AwsError& error) {
        if (no_such_bucket(error)) return;
        throw;
    }
    const auto document = lifecycle_of(*before);
    if (!document) return;
    const std::string parsed_text(*document);
    const auto rules = lifecycle::rules(parsed_text);
    auto held = gate(name);
    std::lock_guard lock(*held);
    BucketPtr read;
    try {
        read = bucket(name);
    } catch (const AwsError& error) {
        if (no_such_bucket(error)) return;
        throw;
    }
    // The rules were parsed from the earlier text; if the configuration has changed since, they no
    // longer apply and the work waits for another pass.
    if (lifecycle_of(*read) != std::optional<std::string_view>(parsed_text)) return;
    const auto now = clock().now();
    Bucket working = *read;
    bool changed = false;
    for (const auto& [id, upload] : read->uploads) {
        const bool aborted = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
            // Uploads are matched by the key prefix alone, not by the whole filter.
            return rule.aborts && upload->key.starts_with(rule.filter.prefix) &&
                   lifecycle::due(upload->initiated, rule.abort_days, std::nullopt, now);
        });
        // The erase stands first because || stops at a true left side; the other way round, only
        // the first upload would be removed.
        if (aborted) changed = working.uploads.erase(id) || changed;
    }
    // MFA protects the markers only; overdue uploads above are dropped regardless.
    if (!versioning::mfa_enabled(*read)) {
        for (const auto& [key, list] : read->versions) {
            // A marker with any version behind it still hides data and stays. The loop runs over
            // the snapshot while erasing from the copy, so its iterators remain valid.
            if (list.size() != 1 || !list.front()->delete_marker) continue;
            const bool removed = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
                return rule.expired_object_delete_marker && key.starts_with(rule.filter.prefix);
            });
            if (removed) changed = working.versions.erase(key) || changed;
        }
    }
    // Without this, each pass would commit every bucket that has a configuration, even with
    // nothing to remove.
    if (!changed) return;
    commit(read.get(), &working);
    purge_removed(*read, working);
}

std::vector<archive::ArchiveWork> S3::lifecycle_transition_candidates() const {
    std::vector<archive::ArchiveWork> found;
    for (const auto& bucket : buckets()) {
        const auto document = lifecycle_of(*bucket);
        if (!document) continue;
        const auto rules = lifecycle::rules(*document);
        // A current version can stand both among the objects and in the version list; the set
        // keeps it from being collected twice.
        std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
        const auto visit = [&](const std::string& key, const models::s3::Object& object) {
            if (object.delete_marker || !seen.emplace(key, object.blob, object.version_id).second) {
                return;
            }
            if (const auto target = transition_due(*bucket, key, object, rules)) {
                found.push_back({bucket->name, key, object.blob, *target, object.version_id,
                                 std::nullopt});
            }
        };
        for (const auto& [key, object] : bucket->objects) visit(key, *object);
        for (const auto& [key, list] : bucket->versions) {
            for (const auto& version : list) visit(key, *version);
        }
    }
    return found;
}

// Applies one collected transition, provided that a fresh look under the gate still gives the same
// target. Storage class and permission are checked first, before other writers are made to wait.
void S3::transition_version(const archive::ArchiveWork& work) {
    archive::validate_storage_class(work.storage_class);
    authorize_archive(work, "s3:PutObject");
    auto held = gate(work.bucket);
    std::lock_guard lock(*held);
    BucketPtr read;
    try {
        read = bucket(work.bucket);
    } catch (const AwsError& error) {
        if (no_such_bucket(error)) return;
        throw;
    }
    if (read->settings.contains("x-quoravin-outposts-arn")) {
        throw AwsError("NotImplemented", "Outposts transitions are unavailable", 501);
    }
    const auto record = archive::pinned(*read, work);
    if (!record) return;
    const auto document = lifecycle_of(*read);
    if (!document) return;
    // An empty answer differs too, so this also covers work that is no longer due. If STANDARD_IA
    // was collected and DEEP_ARCHIVE has become due meanwhile, nothing happens now and a later
    // pass collects the new target.
    if (transition_due(*read, work.key, *record, lifecycle::rules(*document)) != work.storage_class) {
        return;
    }
    const bool tiered = record->headers.contains(std::string(archive::tier_header));
    if (archive::storage_class(*record) == work.storage_class && !tiered) return;
    // Blob and version id are carried over with the copy; only headers change, so there are no
    // bytes to purge afterwards.
    models::s3::Object changed = *record;
    changed.headers["x-amz-storage-class"] = work.storage_class;
    // Restore and tier details describe the object in its former class and must not outlive the
    // move.
    for (const auto name : {archive::restore_header, std::string_view("x-amz-restore"),
                            archive::tier_header}) {
        changed.headers.erase(std::string(name));
    }
    Bucket working = *read;
    objects::replace(working, work.key, record, std::move(changed));
    delivery::with_mutation("LifecycleTransition", std::nullopt,
                            [&] { commit(read.get(), &working); });
}

// Each phase collects afresh, so it sees what the one before has done: expiring the last old
// version can leave a lone marker, which the second phase then clears, and transitions are not
// worked out for versions already removed.
void S3::reconcile_lifecycle() {
    for (const auto& candidate : lifecycle_candidates()) {
        try {
            expire_candidate(candidate);
        } catch (const AwsError& error) {
            // A refused deletion skips that one candidate; any other error ends the pass.
            if (error.code != "AccessDenied") throw;
        }
    }
    for (const auto& bucket : buckets()) {
        if (lifecycle_of(*bucket)) clear_lifecycle_leftovers(bucket->name);
    }
    for (const auto& work : lifecycle_transition_candidates()) {
        try {
            transition_version(work);
        } catch (const AwsError& error) {
            if (error.code != "AccessDenied") throw;
        }
    }
}

void S3::start_lifecycle(const std::shared_ptr<S3>& s3, std::shared_ptr<const loops::Pace> pace,
                         std::shared_ptr<background::Background> runner,
                         std::chrono::nanoseconds period) {
    // The task holds only a weak pointer, so the background loop does not keep the service alive
    // by itself. No progress is stored between passes, so work left by a failed one is found again
    // by collecting anew.
    runner->submit([pace, period, weak = std::weak_ptr<S3>(s3)] {
        loops::DelayLoop<S3> loop(pace, period, weak, [](S3& service) {
            loops::run_round({"S3 lifecycle reconciliation failed; eligible work will be retried",
                              true, std::nullopt},
                             [&] { service.reconcile_lifecycle(); });
        });
        loop.run();
    });
}

}  // namespace quoravin::services::s3
