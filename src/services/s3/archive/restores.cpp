// RestoreObject: a new restore job on an archived version, or a longer life for its restored
// copy; and the archive capability each archive step is authorized by.
#include <set>

#include "models/s3/arns.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/authorizer.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/object_versions.hpp"

namespace quoravin::services::s3 {

namespace {

// The longest lease a request may ask for; zero passes this check and is judged later against the
// storage class.
constexpr std::uint32_t max_restore_days = 36500;
constexpr std::size_t max_active_restores = 1024;

bool known_tier(std::string_view tier) {
    return tier == "Bulk" || tier == "Standard" || tier == "Expedited";
}

// The distinct blobs under an active restore in the bucket.
std::size_t active_restores(const Bucket& bucket) {
    // A set of blobs, because a current object may also stand in its version list and must not
    // count twice.
    std::set<std::string, std::less<>> blobs;
    const auto count = [&](const models::s3::Object& object) {
        if (const auto job = archive::restore(object); job && job->active()) {
            blobs.insert(object.blob);
        }
    };
    for (const auto& [key, object] : bucket.objects) count(*object);
    for (const auto& [key, list] : bucket.versions) {
        for (const auto& version : list) count(*version);
    }
    return blobs.size();
}

}  // namespace

// Throws unless a configured authorizer accepts the action. request_restore lets the refusal reach
// the caller, while restore_step turns it into a failed attempt.
void archive::ArchiveLifecycle::authorize_archive(const archive::ArchiveWork& work,
                                                  std::string_view action) const {
    std::shared_ptr<const archive::ArchiveAuthorizer> authorizer;
    {
        // The lock covers just the copy of the pointer. The call to require runs without it, and
        // the copy keeps the authorizer alive if another is set meanwhile.
        std::lock_guard lock(archive_mutex_);
        authorizer = archive_;
    }
    if (!authorizer) {
        throw AwsError("AccessDenied", "Archive worker capability is not configured", 403);
    }
    authorizer->require(action, models::s3::object_arn(work.bucket, work.key), work.version_id);
}

// Returns 202 when a new job is stored and 200 when the lease of a restored copy is reset;
// everything else throws. The new job is stored as Pending, and the restore pass does the rest.
std::uint16_t archive::ArchiveLifecycle::request_restore(std::string_view bucket_name,
                                                         const std::string& key,
                                                         const std::optional<std::string>& version,
                                                         std::uint32_t days,
                                                         std::string_view tier) {
    if (!archive_provider_available()) {
        throw AwsError("NotImplemented", "Archive worker capability is not configured", 501);
    }
    if (days > max_restore_days || !known_tier(tier)) {
        throw AwsError("InvalidArgument", "Invalid restore days or tier", 400);
    }
    // This lookup serves the authorization, which runs before the gate is taken. The record to be
    // changed is selected again under the gate.
    const auto found = s3().objects().metadata(bucket_name, key, version);
    authorize_archive({std::string(bucket_name), key, found->blob, archive::storage_class(*found),
                       found->version_id, std::nullopt},
                      "s3:RestoreObject");
    return delivery::with_mutation("ObjectRestore:Post", std::nullopt, [&]() -> std::uint16_t {
        auto held = changes_.gate(bucket_name);
        std::lock_guard lock(*held);
        const BucketPtr read = s3().bucket(bucket_name);
        // Changes go into a copy of the bucket, so a throw before the commit leaves the current
        // state as it was.
        Bucket working = *read;
        const ObjectPtr record = objects::select(working, key, version);
        const auto storage_class = archive::storage_class(*record);
        // Refuses when exactly one side holds. INTELLIGENT_TIERING with 1 day gives true != false
        // and is refused, as is GLACIER with 0 days; GLACIER with 1 day gives false != false and
        // passes.
        if ((storage_class == "INTELLIGENT_TIERING") != (days == 0)) {
            throw AwsError("InvalidArgument",
                           "Days required for Glacier and omitted for intelligent tiering", 400);
        }
        if (!archive::archived(*record)) {
            throw AwsError("InvalidObjectState", "Object does not require restore", 403);
        }
        const auto tier_header = record->headers.find(std::string(archive::tier_header));
        // An object counts as deep by its storage class or, under intelligent tiering, by the tier
        // header.
        const bool deep =
            storage_class == "DEEP_ARCHIVE" ||
            (tier_header != record->headers.end() && tier_header->second == "DEEP_ARCHIVE_ACCESS");
        if (tier == "Expedited" && deep) {
            throw AwsError("InvalidTier", "Expedited restore is unavailable for deep archive", 400);
        }
        const auto now = s3().clock().now();
        auto job = archive::restore(*record);
        std::uint16_t status = 202;
        // The copy is still readable, so its job is kept and the lease is counted afresh from now.
        // The new end may be earlier than the old one.
        if (job && job->state == "Completed" && job->expires && *job->expires > now) {
            job->expires = archive::lease_end(now, days);
            job->days = days;
            status = 200;
        } else if (job && job->active()) {
            throw AwsError("RestoreAlreadyInProgress", "A restore is already running", 409);
        } else {
            // Counted under the gate, so two requests for the bucket cannot both take the last
            // place. Resetting a lease is not held to this limit.
            if (active_restores(working) >= max_active_restores) {
                throw AwsError("SlowDown", "Restore job limit reached", 503);
            }
            // Reached with no job, a failed one, or a completed one without a running lease. The
            // new id lets restore_step tell this job from the one it replaces.
            job =
                archive::Restore{s3().ids().uuid(), "Pending", days,        std::string(tier), now,
                                 std::nullopt,      0,         std::nullopt};
        }
        models::s3::Object changed = *record;
        archive::save(changed, *job);
        objects::replace(working, key, record, std::move(changed));
        changes_.commit(read.get(), &working);
        return status;
    });
}

// Works on the caller's object and derives the response headers from the stored job. Any
// x-amz-restore value already there is dropped first, so an expired lease or a failed job shows
// none.
void archive::ArchiveLifecycle::archive_response(models::s3::Object& object) const {
    object.headers.erase("x-amz-restore");
    const auto job = archive::restore(object);
    if (job && job->active()) object.headers["x-amz-restore"] = "ongoing-request=\"true\"";
    if (job && job->state == "Completed") {
        // A restore without days has no expiry to show. The lease check below does not apply to
        // it, since its expires is unset.
        if (job->days == 0) object.headers["x-amz-restore"] = "ongoing-request=\"false\"";
        if (job->expires && *job->expires > s3().clock().now()) {
            object.headers["x-amz-restore"] = "ongoing-request=\"false\", expiry-date=\"" +
                                              models::date_time::http_date(*job->expires) + "\"";
        }
    }
    if (const auto tier = object.headers.find(std::string(archive::tier_header));
        tier != object.headers.end()) {
        object.headers["x-amz-archive-status"] = tier->second;
    }
}

// Objects that are not archived pass whatever their job says. An archived one needs a completed
// job whose lease ends later than now; at the very second of expiry the read is already refused.
void archive::ArchiveLifecycle::check_object_read(const models::s3::Object& object) const {
    if (!archive::archived(object)) return;
    const auto job = archive::restore(object);
    if (job && job->state == "Completed" && job->expires && *job->expires > s3().clock().now())
        return;
    throw AwsError("InvalidObjectState", "Object is archived; restore it before reading", 403);
}

}  // namespace quoravin::services::s3
