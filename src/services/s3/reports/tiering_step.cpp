// Intelligent tiering on the S3 service: the last access a successful GetObject stamps on an
// INTELLIGENT_TIERING version, and the step of the report worker that moves the versions that
// have been idle long enough into the archive access tier their configuration selects.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "services/background/background.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/archive/storage_class.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/filter.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/state.hpp"
#include "services/s3/reports/tiering.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3 {

using nlohmann::json;
namespace tiering = reports::tiering;

namespace {

// Returns a reference into `configuration`, which must outlive it. The static null stands in where
// there is no filter, and a null filter matches everything.
const json& filter_of(const json& configuration) {
    static const json kNone;
    if (!configuration.is_object()) return kNone;
    const auto found = configuration.find("Filter");
    return found == configuration.end() ? kNone : *found;
}

}  // namespace

void reports::ReportWorker::record_tiering_access(std::string_view bucket_name,
                                                  const std::string& key,
                                                  const std::optional<std::string>& version) {
    const auto record = s3().objects().metadata(bucket_name, key, version);
    // This first look is made without the gate, so other storage classes return before any lock is
    // taken. The version is looked up again below, because it may have changed by the time the
    // gate is held.
    if (archive::storage_class(*record) != tiering::kStorageClass) return;
    auto held = changes_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = s3().bucket(bucket_name);
    // The change is made on a copy, and the commit gets both the value read and the changed one.
    // The gate is held from the read to the commit, so that no other holder of it can commit in
    // between.
    Bucket working = *read;
    const auto found = reports::find(working, key, version);
    models::s3::Object changed = *found;
    changed.headers[std::string(tiering::kLastAccessHeader)] =
        models::date_time::rfc3339(s3().clock().now(), models::date_time::Zone::Numeric);
    reports::replace(working, key, models::s3::seal(std::move(changed)));
    changes_.commit(read.get(), &working);
}

void reports::ReportWorker::record_tiering_access_later(std::string_view bucket_name,
                                                        const std::string& key,
                                                        const std::optional<std::string>& version) {
    // Only INTELLIGENT_TIERING versions are stamped; the lookup is cheap and takes no gate, so
    // that a read of any other object costs nothing more.
    try {
        const auto record = s3().objects().metadata(bucket_name, key, version);
        if (archive::storage_class(*record) != tiering::kStorageClass) return;
    } catch (const AwsError&) {
        // The access time is a side effect of a read, so a failed lookup is dropped here and does
        // not become an error of that read.
        return;
    }
    const auto now = s3().clock().now();
    {
        std::lock_guard lock(stamps_mutex_);
        // Repeated reads of one version before the next drain collapse into one entry. A new entry
        // starts at the clock's epoch, and `max` keeps the latest time even if threads arrive out
        // of order.
        auto& at = stamps_[StampKey(std::string(bucket_name), key, version)];
        at = std::max(at, now);
        // A drain that is already under way will take this stamp as well, so at most one is
        // started at a time. The flag and the map share a mutex for that reason.
        if (stamps_draining_) return;
        stamps_draining_ = true;
    }
    changes_.run_beside([](S3Components& s3) { s3.report_worker().drain_tiering_stamps(); });
}

void reports::ReportWorker::drain_tiering_stamps() {
    while (true) {
        std::map<StampKey, models::date_time::Instant> taken;
        {
            std::lock_guard lock(stamps_mutex_);
            if (stamps_.empty()) {
                // The flag is cleared under the same lock that saw the map empty. A stamp added
                // just afterwards finds it false and starts a new drain; with two separate locks
                // it could be left waiting.
                stamps_draining_ = false;
                return;
            }
            // Takes the whole map at once, so readers can go on adding stamps while the commits
            // below run without this mutex.
            taken.swap(stamps_);
        }
        // In key order, so the stamps of one bucket lie together.
        std::vector<std::pair<StampKey, models::date_time::Instant>> batch;
        for (auto it = taken.begin(); it != taken.end(); ++it) {
            batch.emplace_back(it->first, it->second);
            const auto next = std::next(it);
            // Collects until the bucket name changes. Stamps for (a, x), (a, y) and (b, z) become
            // a batch of two and a batch of one, so each bucket in the round needs one gate and at
            // most one commit.
            if (next != taken.end() && std::get<0>(next->first) == std::get<0>(it->first)) {
                continue;
            }
            try {
                stamp_tiering_accesses(std::get<0>(it->first), batch);
            } catch (const AwsError& error) {
                // A failed batch is logged and its stamps are given up, since they have already
                // left the map. The loop then carries on with the next bucket.
                spdlog::warn("S3 tiering access checkpoint failed: {} {}", error.code,
                             error.what());
            }
            batch.clear();
        }
    }
}

void reports::ReportWorker::stamp_tiering_accesses(
    const std::string& bucket_name,
    const std::vector<std::pair<StampKey, models::date_time::Instant>>& stamps) {
    auto held = changes_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = s3().bucket(bucket_name);
    Bucket working = *read;
    bool changed = false;
    for (const auto& [stamp, at] : stamps) {
        const auto& [ignored, key, version] = stamp;
        models::s3::ObjectPtr found;
        try {
            found = reports::find(working, key, version);
        } catch (const AwsError&) {
            continue;  // gone since it was read
        }
        // The storage class was checked when the stamp was queued, but the version may have been
        // rewritten since.
        if (archive::storage_class(*found) != tiering::kStorageClass) continue;
        models::s3::Object stamped = *found;
        stamped.headers[std::string(tiering::kLastAccessHeader)] =
            models::date_time::rfc3339(at, models::date_time::Zone::Numeric);
        reports::replace(working, key, models::s3::seal(std::move(stamped)));
        changed = true;
    }
    // When no stamp applied, the working copy equals what was read and there is nothing to commit.
    if (changed) changes_.commit(read.get(), &working);
}

// Moves due versions of one configuration and returns how many were moved, at most `budget`.
// Candidates come from the snapshot `copy`; each is then checked again under the gate against the
// bucket's present value, since objects and configurations can change in the meantime.
std::size_t reports::ReportWorker::reconcile_tiering(const BucketPtr& copy,
                                                     const reports::State& state,
                                                     const std::string& id,
                                                     const json& configuration,
                                                     std::size_t budget) {
    const auto plan = tiering::plan(configuration);
    if (!plan.enabled || budget == 0) return 0;
    const auto now = s3().clock().now();
    const auto& stored = state.configs.at("tiering");
    // The index is kept per bucket and not per configuration, so it gets the plans of them all.
    // Passing just this one would change its text on each call and force a rebuild. Keys due under
    // another configuration drop out further down.
    std::vector<tiering::Plan> plans;
    for (const auto& [other, document] : stored) plans.push_back(tiering::plan(document));
    const auto due = tiering_index_.due(copy, plans, json(stored).dump(), now);
    if (due.empty()) return 0;
    // Remembers the configuration this pass works from, so that an edit made during the pass can
    // be noticed before a version is moved.
    const std::string digest = reports::digest(configuration);

    // The versions of the due keys in the order of the bucket's listing: current ones first.
    std::vector<std::pair<const std::string*, models::s3::ObjectPtr>> candidates;
    for (const auto& key : due) {
        // Each candidate holds a pointer to a key inside `due`, which therefore must stay
        // unchanged until the loop below is finished.
        if (const auto* current = copy->objects.find(key)) candidates.emplace_back(&key, *current);
    }
    for (const auto& key : due) {
        const auto* list = copy->versions.find(key);
        if (!list) continue;
        const auto* current = copy->objects.find(key);
        for (const auto& version : *list) {
            // The current version was added by the loop before and would otherwise be tried twice.
            if (current && reports::same_version(**current, *version)) continue;
            candidates.emplace_back(&key, version);
        }
    }

    std::size_t moved = 0;
    for (const auto& [key, version] : candidates) {
        // The budget counts completed moves, so skipped candidates do not use it up.
        if (moved >= budget) break;
        if (!tiering::eligible(*version) ||
            !reports::matches_filter(filter_of(configuration), *key, version->tags)) {
            continue;
        }
        const auto target = tiering::due_move(plan.tierings, *version, now);
        if (!target) continue;
        // Compared again under the gate: if a read has stamped the version in between, the times
        // differ and it is left where it is.
        const auto last = tiering::last_access(*version);
        archive::ArchiveWork work{copy->name,          *key,
                                  version->blob,       std::string(tiering::kStorageClass),
                                  version->version_id, target};
        archive::validate_storage_class(work.storage_class);
        if (*target != "ARCHIVE_ACCESS" && *target != "DEEP_ARCHIVE_ACCESS") {
            // An unknown tier name ends the pass with an error instead of skipping the version.
            // Moves made before it have been committed and stay.
            throw AwsError("InvalidArgument", "Invalid archive tier", 400);
        }
        s3().archive().authorize_archive(work, "s3:PutObject");
        // Taken anew for each candidate and released at the end of its turn, so other writers to
        // the bucket can get in between two moves.
        auto held = changes_.gate(copy->name);
        std::lock_guard lock(*held);
        BucketPtr read;
        try {
            read = s3().bucket(copy->name);
        } catch (const AwsError& error) {
            // The bucket may have been deleted since the snapshot was taken. That is no failure of
            // the step, while other errors are passed on.
            if (error.code == "NoSuchBucket") continue;
            throw;
        }
        if (read->settings.contains("x-quoravin-outposts-arn")) {
            throw AwsError("NotImplemented", "Outposts transitions are unavailable", 501);
        }
        const auto fresh = archive::pinned(*read, work);
        if (!fresh) continue;
        const auto fresh_state = reports::state(*read);
        const auto kind = fresh_state.configs.find("tiering");
        if (kind == fresh_state.configs.end()) continue;
        const auto now_stored = kind->second.find(id);
        // The configuration must still exist under this identifier with the same digest, the
        // filter must match the present tags, and the last access must be the one the decision was
        // based on. A failed check skips the version; the index can offer it again later.
        if (now_stored == kind->second.end() || reports::digest(now_stored->second) != digest ||
            !reports::matches_filter(filter_of(now_stored->second), *key, fresh->tags) ||
            tiering::last_access(*fresh) != last) {
            continue;
        }
        const auto tier = fresh->headers.find(std::string(archive::tier_header));
        // The version may have reached the target tier since the snapshot, in which case a second
        // commit would change nothing.
        if (archive::storage_class(*fresh) == tiering::kStorageClass &&
            tier != fresh->headers.end() && tier->second == *target) {
            continue;
        }
        models::s3::Object changed = *fresh;
        changed.headers["x-amz-storage-class"] = std::string(tiering::kStorageClass);
        // Marks of an earlier restore belong to the state before this move, so they are removed
        // and do not describe the version in its new tier.
        changed.headers.erase(std::string(archive::restore_header));
        changed.headers.erase("x-amz-restore");
        changed.headers[std::string(archive::tier_header)] = *target;
        Bucket working = *read;
        objects::replace(working, *key, fresh, std::move(changed));
        delivery::with_mutation("LifecycleTransition", std::nullopt,
                                [&] { changes_.commit(read.get(), &working); });
        // Counted after the commit has returned, so a commit that throws adds nothing.
        ++moved;
    }
    return moved;
}

}  // namespace quoravin::services::s3
