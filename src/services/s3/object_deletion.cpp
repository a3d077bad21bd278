// Deleting object versions: simple deletes (delete markers under versioning), permanent deletes
// of one version, and the synchronisation check of callers that saw a current version. One
// bucket transaction each, under the bucket gate from the first read to the purge.
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/state.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;
using models::s3::VersionList;

namespace {

models::s3::Object delete_marker(const clock::Clock& clock) {
    models::s3::Object marker;
    marker.modified = clock.now();
    marker.delete_marker = true;
    return marker;
}

}  // namespace

// Returns the version removed, the new delete marker, or null when there was nothing to delete.
// Changes are made on a copy of the bucket record, so a throw before the commit leaves the stored
// bucket as it was.
ObjectPtr ObjectVersions::delete_version_checked(
    std::string_view bucket_name, const std::string& key, const std::optional<std::string>& version,
    bool bypass_governance, const std::optional<std::string>& expected_version) {
    // Declared before the lock so that it is destroyed after it and the mutex outlives its guard.
    const auto held = state_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = state_.bucket(bucket_name);
    const auto state = objects::versioning(*read);
    if (expected_version) {
        if (state != "Enabled") {
            throw AwsError("InvalidBucketState", "Synchronization requires enabled versioning",
                           400);
        }
        const ObjectPtr* current = read->objects.find(key);
        // A key without a current object, for example one hidden by a delete marker, fails in the
        // same way as one with a newer version.
        if (!current || (*current)->version_id != expected_version) {
            throw AwsError("PreconditionFailed", "Object version changed before synchronization",
                           409);
        }
    }
    Bucket working = *read;
    ObjectPtr result;
    if (version) {
        versioning::permanent_delete_allowed(*read);
        if (const VersionList* list = working.versions.find(key)) {
            const auto found =
                std::find_if(list->begin(), list->end(), [&](const ObjectPtr& candidate) {
                    return objects::version_label(candidate->version_id) == *version;
                });
            // An unknown version is no error: the call returns null without a commit.
            if (found == list->end()) return nullptr;
            protection::deletable(**found, state_.retention_now(*read), bypass_governance);
            result = *found;
            // The index is taken from the old list, so the removal must come before
            // working.versions changes, which would invalidate list and found.
            VersionList rest = *list;
            rest.erase(rest.begin() + (found - list->begin()));
            // The current object is worked out anew from the front of what is left. With versions
            // C, B, A, deleting C makes B current; if B is a delete marker, the key has no current
            // object. Deleting a marker at the front brings the object behind it back.
            working.objects.erase(key);
            if (rest.empty()) {
                working.versions.erase(key);
            } else {
                if (!rest.front()->delete_marker)
                    working.objects.insert_or_assign(key, rest.front());
                working.versions.insert_or_assign(key, std::move(rest));
            }
        } else {
            // Without a version list, the key's only object answers to the name "null".
            if (*version != "null") return nullptr;
            if (const ObjectPtr* current = working.objects.find(key)) {
                protection::deletable(**current, state_.retention_now(*read), bypass_governance);
                result = *current;
                working.objects.erase(key);
            }
        }
    } else if (state) {
        // Taken for any versioning state, not only "Enabled": nothing is removed here by the
        // function itself, and the marker is published as the new version.
        result = objects::publish(working, key, delete_marker(*state_.clock_), *state_.ids_);
    } else if (const ObjectPtr* current = working.objects.find(key)) {
        result = *current;
        working.objects.erase(key);
    }
    // The purge must follow the commit. If the commit throws, the bodies that the stored record
    // still names are untouched.
    state_.commit(read.get(), &working);
    state_.purge_removed(*read, working);
    return result;
}

void ObjectVersions::delete_object(std::string_view bucket, const std::string& key,
                                   const std::optional<std::string>& version) {
    // Never bypasses governance retention, and drops the result, so deleting a missing version or
    // key passes silently.
    delete_version_checked(bucket, key, version, false, std::nullopt);
}

}  // namespace quoravin::services::s3
