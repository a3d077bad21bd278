// Creation and deletion of buckets, each under the bucket's gate for its whole run.
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/names.hpp"
#include "services/s3/protection/protection.hpp"

namespace quoravin::services::s3 {

namespace {

constexpr std::string_view home_region = "us-east-1";

// In "us-east-1" the constraint may be absent or "us-east-1"; elsewhere it must name the region.
void check_constraint(std::string_view region, const std::optional<std::string>& constraint) {
    // With region "us-east-1", an absent constraint fits and "eu-west-1" does not. With region
    // "eu-west-1", an absent constraint is refused and only "eu-west-1" fits.
    const bool fits = region == home_region ? (!constraint || *constraint == home_region)
                                            : (constraint && *constraint == region);
    if (!fits) {
        throw models::error::AwsError("IllegalLocationConstraintException",
                                      "Location constraint does not match the region", 400);
    }
}

// No current object and no version record (a delete marker counts); uploads do not count.
bool bucket_empty(const Bucket& bucket) {
    if (!bucket.objects.empty()) return false;
    // A key may remain in the map with an empty list, so the lists are looked at and not just the
    // map's size.
    for (const auto& [key, list] : bucket.versions) {
        if (!list.empty()) return false;
    }
    return true;
}

}  // namespace

void BucketSettings::create_bucket_with_acl(std::string_view name, std::string_view region,
                                            const std::optional<std::string>& location_constraint,
                                            bool object_lock, std::optional<std::string> acl) {
    // Both checks need only the arguments, so a bad request fails before it takes the gate.
    names::validate(name);
    check_constraint(region, location_constraint);
    // Declared before the guard and so destroyed after it: the mutex is unlocked before `held`
    // lets go of it. The lookup and the commit must share this lock, or two creations could both
    // find the name free.
    auto held = changes_.gate(name);
    std::lock_guard lock(*held);
    BucketPtr existing;
    try {
        existing = state_.bucket(name);
    } catch (const models::error::AwsError& error) {
        // Only this code means that the name is free. Any other failure must not be taken for a
        // missing bucket.
        if (error.code != "NoSuchBucket") throw;
    }
    if (existing) {
        // The existing bucket stays as it is: `acl` and `object_lock` of the repeated request are
        // not applied.
        if (existing->region == home_region && region == home_region) return;
        throw models::error::AwsError("BucketAlreadyOwnedByYou", "Bucket already owned by you",
                                      409);
    }
    Bucket created;
    created.name = std::string(name);
    created.region = std::string(region);
    created.created = state_.clock().now();
    created.settings.emplace("x-quoravin-owner-account", state_.account());
    if (acl) created.settings.emplace("acl", std::move(*acl));
    if (object_lock) {
        // Stored together with the lock configuration, since Object Lock requires enabled
        // versioning.
        created.settings.emplace("versioning",
                                 "<VersioningConfiguration><Status>Enabled</Status>"
                                 "</VersioningConfiguration>");
        created.settings.emplace(protection::kObjectLockSetting,
                                 protection::kMinimalConfiguration);
    }
    changes_.commit(nullptr, &created);
}

void BucketSettings::delete_bucket(std::string_view name) {
    auto held = changes_.gate(name);
    std::lock_guard lock(*held);
    // Keeps the old record alive past the commit, because the purge below still reads it.
    const BucketPtr read = state_.bucket(name);
    const Bucket& old_value = *read;
    if (!bucket_empty(old_value)) {
        throw models::error::AwsError("BucketNotEmpty", "The bucket is not empty", 409);
    }
    changes_.commit(read.get(), nullptr);
    // Runs after the commit, so a failed commit leaves the blobs of a bucket that is still stored.
    // The empty bucket as the new value makes everything the old one referred to count as removed,
    // including parts of open uploads.
    changes_.purge_removed(old_value, Bucket{});
}

}  // namespace quoravin::services::s3
