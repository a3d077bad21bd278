// The restore pass: each active restore job moves at most one step per pass, Pending to
// InProgress and, once the whole blob reads back, to Completed; five failed steps fail the job.
// The pass looks only at the records the restore index holds. The blob is read outside the
// gate; the step commits only if the job is still as it was read.
#include <set>
#include <tuple>

#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::services::s3 {

namespace {

// The blob is read through a buffer of this many bytes, so the memory used does not grow with the
// size of the archive.
constexpr std::size_t kVerifyChunk = 65536;
// Failed steps add up over the whole life of a job, because a good step clears the error but
// leaves attempts as it is. A job refused twice while Pending therefore fails on its third failed
// verification.
constexpr std::uint32_t kMostAttempts = 5;
constexpr std::size_t kStepsPerPass = 100;

AwsError incomplete() { return AwsError("InternalFailure", "Archive blob is incomplete", 500); }

}  // namespace

// The index says where to look, and the bucket itself decides: each filed key is looked up again
// and a key that is gone is skipped. No gate is held here, so a returned entry may be out of date
// by the time restore_step takes it up.
std::vector<archive::ArchiveWork> archive::ArchiveLifecycle::restore_candidates() const {
    std::vector<archive::ArchiveWork> found;
    for (const auto& filed : restore_index_.filed()) {
        // Named apart: a lambda may not capture a structured binding under clang 14.
        const std::string& name = filed.first;
        const auto& keys = filed.second;
        const auto read = present_bucket(name);
        if (!read) continue;
        // One record can be reached both as the current object and through the version list. The
        // set lets it through once, so a job does not get two steps in a pass.
        std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
        const auto visit = [&](const std::string& key, const models::s3::Object& object) {
            if (!seen.emplace(key, object.blob, object.version_id).second) return;
            const auto job = archive::restore(object);
            if (!job || !job->active()) return;
            found.push_back({name, key, object.blob, archive::storage_class(object),
                             object.version_id, std::nullopt});
        };
        // As a walk of the bucket would find them: current records, then version lists.
        for (const auto& key : keys.current) {
            if (const auto* object = read->objects.find(key)) visit(key, **object);
        }
        for (const auto& key : keys.versions) {
            const auto* list = read->versions.find(key);
            if (!list) continue;
            for (const auto& version : *list) visit(key, *version);
        }
    }
    return found;
}

// Checks the stored size against what the record calls for, then reads the blob to its end. The
// cheap comparison comes first, so a blob of the wrong size is refused without being read.
void archive::ArchiveLifecycle::verify_archive_blob(const models::s3::Object& object) const {
    const auto stored = s3().blob_store().size(object.blob);
    if (stored != encryption::physical_size(object)) throw incomplete();
    const auto reader = s3().blob_store().open_range_reader(object.blob, 0, stored);
    std::vector<char> buffer(kVerifyChunk);
    std::uint64_t counted = 0;
    try {
        while (true) {
            const auto read = reader->read(buffer.data(), buffer.size());
            // A read of zero bytes is taken as the end. If it comes early, counted stays below
            // stored and the blob is refused after the loop.
            if (read == 0) break;
            counted += read;
        }
    } catch (const std::exception&) {
        throw AwsError("InternalFailure", "Archive verification failed", 500);
    }
    if (counted != stored) throw incomplete();
}

// Returns true when a changed job was committed, which includes a failed attempt, and false when
// there was no longer a job to move.
bool archive::ArchiveLifecycle::restore_step(const archive::ArchiveWork& work) {
    std::optional<AwsError> refused;
    try {
        authorize_archive(work, "s3:RestoreObject");
    } catch (const AwsError& error) {
        // The refusal is kept instead of thrown, so that it is recorded on the job as a failed
        // attempt like any other.
        refused = error;
    }
    const auto read = present_bucket(work.bucket);
    if (!read) return false;
    const auto record = archive::pinned(*read, work);
    if (!record) return false;
    const auto job = archive::restore(*record);
    if (!job || !job->active()) return false;
    auto next = *job;
    // The step out of Pending reads no blob; the verification belongs to the step out of
    // InProgress.
    if (!refused && job->state == "InProgress") {
        try {
            verify_archive_blob(*record);
        } catch (const AwsError& error) {
            refused = error;
        } catch (const std::exception&) {
            refused = AwsError("InternalFailure", "Archive verification failed", 500);
        }
    }
    if (refused) {
        next.attempts += 1;
        next.error = refused->code;
        if (next.attempts >= kMostAttempts) next.state = "Failed";
    } else {
        next.error.reset();
        if (job->state == "Pending") {
            next.state = "InProgress";
        } else {
            next.state = "Completed";
            // The lease starts when the restore completes, not when it was requested. Zero days
            // leaves expires unset.
            if (job->days != 0) next.expires = archive::lease_end(s3().clock().now(), job->days);
        }
    }
    // The long read is over, so the gate is held for the recheck and commit alone. The handle is
    // declared before the guard and so outlives it.
    auto held = changes_.gate(work.bucket);
    std::lock_guard lock(*held);
    const auto again = present_bucket(work.bucket);
    if (!again) return false;
    const auto current = archive::pinned(*again, work);
    if (!current) return false;
    const auto now_job = archive::restore(*current);
    // A job changed in the meantime makes this result stale. If another step had already raised
    // attempts from 1 to 2, committing here would write 2 again and lose a failure.
    if (!now_job || now_job->id != job->id || now_job->state != job->state ||
        now_job->attempts != job->attempts) {
        return false;
    }
    // Built from the record just read under the gate, so other changes made to it during the
    // verification are kept.
    models::s3::Object changed = *current;
    if (next.state == "Completed" && next.days == 0) {
        changed.headers.erase(std::string(archive::tier_header));
    }
    archive::save(changed, next);
    Bucket working = *again;
    objects::replace(working, work.key, current, std::move(changed));
    const auto event = next.state == "Completed" ? "ObjectRestore:Completed" : "";
    delivery::with_mutation(event, std::nullopt, [&] { changes_.commit(again.get(), &working); });
    return true;
}

// The limit counts the jobs tried, not those advanced, so jobs that cannot move still use up the
// pass.
std::size_t archive::ArchiveLifecycle::reconcile_restores(std::size_t limit) {
    std::size_t advanced = 0;
    std::size_t tried = 0;
    for (const auto& work : restore_candidates()) {
        if (tried++ >= limit) break;
        if (restore_step(work)) ++advanced;
    }
    return advanced;
}

void archive::ArchiveLifecycle::start_restores(const std::shared_ptr<S3Components>& s3,
                                               std::shared_ptr<const loops::Pace> pace,
                                               std::shared_ptr<background::Background> runner) {
    loops::start_delay_loop(
        *runner, std::move(pace), std::chrono::seconds(1), s3, [](S3Components& service) {
            loops::run_round(
                {"S3 restore pass failed; active restores will be retried", true, std::nullopt},
                [&] { service.archive().reconcile_restores(kStepsPerPass); });
        });
}

}  // namespace quoravin::services::s3
