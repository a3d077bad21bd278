// The restore index, filed from each commit's difference.
#include "services/s3/archive/restore_index.hpp"

#include <algorithm>
#include <span>

#include "services/s3/archive/state.hpp"
#include "services/s3/record_diff.hpp"

namespace quoravin::services::s3::archive {

bool RestoreIndex::counts(const models::s3::Object& object) {
    // Looks for the header first, so a record without one is answered without reading any restore
    // text. A record whose restore is present but no longer active does not count either.
    if (!object.headers.contains(std::string(restore_header))) return false;
    try {
        const auto job = restore(object);
        return job && job->active();
    } catch (const models::error::AwsError&) {
        return true;  // the pass reads it and fails on it, as a walk would
    }
}

// Filing the same state twice is harmless, as set insert and erase ignore a key that is already
// there or already gone. A null `is` means the key has no current record any more.
void RestoreIndex::file_current(Keys& keys, const std::string& key,
                                const models::s3::ObjectPtr* is) {
    if (is && counts(**is)) {
        keys.current.insert(key);
    } else {
        keys.current.erase(key);
    }
}

// Reads the list until one record counts; a null list takes the key out.
void RestoreIndex::file_versions(Keys& keys, const std::string& key,
                                 const models::s3::VersionList* is) {
    if (is && std::any_of(is->begin(), is->end(),
                          [](const models::s3::ObjectPtr& version) { return counts(*version); })) {
        keys.versions.insert(key);
    } else {
        keys.versions.erase(key);
    }
}

void RestoreIndex::refile_versions(Keys& keys, const std::string& key,
                                   const models::s3::VersionList* was,
                                   const models::s3::VersionList* is) {
    // The versions both lists hold count as they did: only the changed stretch is read, unless
    // it takes away a version that counted from a key that is filed.
    const auto stretch = changed_versions(was, is);
    const auto counting = [](std::span<const models::s3::ObjectPtr> versions) {
        return std::any_of(versions.begin(), versions.end(),
                           [](const models::s3::ObjectPtr& version) { return counts(*version); });
    };
    if (counting(stretch.is)) {
        keys.versions.insert(key);
    } else if (!is) {
        keys.versions.erase(key);
    } else if (keys.versions.contains(key) && counting(stretch.was)) {
        file_versions(keys, key, is);
    }
}

void RestoreIndex::rebuild(const models::s3::Bucket& bucket) {
    Keys keys;
    for (const auto& [key, object] : bucket.objects) file_current(keys, key, &object);
    for (const auto& [key, list] : bucket.versions) file_versions(keys, key, &list);
    // The walk above works on a local value, so the lock is held only for the exchange. A bucket
    // without keys gets no entry, which keeps it out of filed().
    std::lock_guard lock(mutex_);
    if (keys.current.empty() && keys.versions.empty()) {
        buckets_.erase(bucket.name);
    } else {
        buckets_.insert_or_assign(bucket.name, std::move(keys));
    }
}

void RestoreIndex::note(const models::s3::Bucket* before, const models::s3::Bucket* after) {
    if (!after) {
        if (!before) return;
        std::lock_guard lock(mutex_);
        buckets_.erase(before->name);
        return;
    }
    // Stands in for the missing earlier value of a new bucket, so that each of its records shows
    // up as added.
    static const models::s3::Bucket kEmpty;
    std::lock_guard lock(mutex_);
    auto found = buckets_.find(after->name);
    // The keys are moved out of the map and put back at the end, so the lock has to be held
    // throughout: in between, the bucket's entry is hollow. The callbacks must not call a method
    // that locks, as the mutex is not recursive.
    Keys keys = found == buckets_.end() ? Keys{} : std::move(found->second);
    diff_records(
        before ? *before : kEmpty, *after,
        [&](const std::string& key, const models::s3::ObjectPtr*, const models::s3::ObjectPtr* is) {
            file_current(keys, key, is);
        },
        [&](const std::string& key, const models::s3::VersionList* was,
            const models::s3::VersionList* is) { refile_versions(keys, key, was, is); },
        [](const std::string&, const models::s3::UploadPtr*, const models::s3::UploadPtr*) {});
    if (keys.current.empty() && keys.versions.empty()) {
        if (found != buckets_.end()) buckets_.erase(found);
    } else if (found != buckets_.end()) {
        found->second = std::move(keys);
    } else {
        buckets_.emplace(after->name, std::move(keys));
    }
}

std::vector<std::pair<std::string, RestoreIndex::Keys>> RestoreIndex::filed() const {
    // Hands out a copy, so the caller can work through it without the lock while later commits
    // change the index.
    std::lock_guard lock(mutex_);
    return {buckets_.begin(), buckets_.end()};
}

std::size_t RestoreIndex::size() const {
    std::lock_guard lock(mutex_);
    std::size_t keys = 0;
    // A key filed both for its current record and for its version list counts twice.
    for (const auto& [name, filed] : buckets_) keys += filed.current.size() + filed.versions.size();
    return keys;
}

}  // namespace quoravin::services::s3::archive
