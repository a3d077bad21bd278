// The check of the stored objects against their blobs, which runs after the server answers
// instead of before: opening stays independent of how much is stored.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <condition_variable>

#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;
using models::s3::VersionList;

namespace {

using clients::objects::BlobCheck;

// Puts the whole encoded record into the line, so the log and the report still hold it once the
// record has left the bucket.
std::string describe(std::string_view bucket, std::string_view key,
                     const models::s3::Sealed<models::s3::Object>& object, std::string_view fault) {
    return fmt::format("bucket {} key {} version {} blob {}: {}; record {}", bucket, key,
                       objects::version_label(object.version_id), object.blob, fault,
                       object.encoded());
}

}  // namespace

// Works in three steps: inspects the blobs of the records as they were at opening, takes the
// records of lost blobs out of their buckets, then hands the store the names of the live blobs.
// Inspection runs without the state lock or any gate, so writes may go on meanwhile; the later
// steps therefore read the state afresh.
CheckReport S3State::check_stored(std::stop_token stop) {
    BucketMap opened;
    {
        std::lock_guard lock(opened_mutex_);
        // The swap keeps the lock short and leaves `opened_` empty, so a second call would inspect
        // no records.
        opened.swap(opened_);
    }
    CheckReport report;
    clients::objects::LiveKeys::Set live;
    // Bucket name, then blob name: records that share a lost blob share one entry.
    std::map<std::string, std::map<std::string, LostBlob, std::less<>>, std::less<>> lost;
    for (const auto& [bucket_name, bucket] : opened) {
        const std::string& name = bucket_name;  // a binding the lambda below can capture
        for (const auto& blob : delivery::referenced_blobs(*bucket)) live.insert(blob);
        for_each_record(*bucket, [&](const models::s3::Object& object) {
            // The walk cannot be broken off, so after a stop the remaining records of the bucket
            // are passed over one by one and the loop ends below.
            if (object.delete_marker || stop.stop_requested()) return;
            // Counts records, not blobs: two versions with the same blob count as two and have it
            // inspected twice.
            ++report.records;
            const BlobCheck found = inspect_blob(*blob_store_, object);
            if (auto gone = LostBlob::of(found)) {
                lost[name].try_emplace(object.blob, std::move(*gone));
                return;
            }
            // Any other fault keeps the record, whose reads fail until the blob is mended.
            live.insert(object.blob);
            if (found.fault == BlobCheck::Fault::none) return;
            auto line =
                fmt::format("bucket {} version {} blob {}: {}", name,
                            objects::version_label(object.version_id), object.blob, found.detail);
            spdlog::error("S3 object unreadable, its record kept: {}", line);
            report.unreadable.push_back(std::move(line));
        });
        if (stop.stop_requested()) {
            // Leaves before anything is set aside or reconciled, because `live` lacks the blobs of
            // the records not yet visited.
            report.stopped = true;
            return report;
        }
    }
    // Has to precede the copy of the state below, or the records removed here would still count
    // their blobs as live.
    for (const auto& [name, blobs] : lost) set_aside(name, blobs, report);
    // What the records refer to now: writes since opening, and broken blobs that a record still
    // refers to (one that could not be set aside, or a copy made since opening), stay.
    BucketMap current;
    {
        std::lock_guard lock(state_mutex_);
        // Copies the handles only; the walk over the records then runs without the lock.
        current = state_;
    }
    for (const auto& [name, bucket] : current) {
        for (const auto& blob : delivery::referenced_blobs(*bucket)) live.insert(blob);
        for (const auto& blob : referenced_blobs(*bucket)) live.insert(blob);
    }
    // `live` joins the blobs found at opening with those referred to now, so a blob whose record
    // was deleted during the check still counts as live in this run.
    blob_store_->reconcile(clients::objects::LiveKeys::known(std::move(live)));
    return report;
}

// Matches records by blob name in the bucket's present value, so a copy made since opening is
// found as well. All removals for one bucket go into a single commit: either all of them take
// effect or none.
void S3State::set_aside(const std::string& name,
                        const std::map<std::string, LostBlob, std::less<>>& lost,
                        CheckReport& report) {
    // Held until the commit is done, so that `read` stays the value the commit replaces. The
    // handle is declared before the guard and so outlives it.
    const auto held = gate(name);
    std::lock_guard lock(*held);
    BucketPtr read;
    try {
        read = bucket(name);
    } catch (const AwsError&) {
        return;  // deleted since opening, and its records with it
    }
    Bucket working = *read;
    std::vector<std::string> lines;
    const auto fault = [&](const ObjectPtr& object) -> const std::string* {
        if (object->delete_marker) return nullptr;
        const auto found = lost.find(object->blob);
        return found == lost.end() ? nullptr : &found->second.detail();
    };
    // Iterates over `read` and edits `working`, so the edits do not disturb the loop.
    for (const auto& [key, list] : read->versions) {
        VersionList rest;
        for (const auto& version : list) {
            if (const std::string* what = fault(version)) {
                lines.push_back(describe(name, key, *version, *what));
            } else {
                rest.push_back(version);
            }
        }
        if (rest.size() == list.size()) continue;
        // The newest remaining version becomes current, as after a permanent delete.
        working.objects.erase(key);
        if (rest.empty()) {
            working.versions.erase(key);
        } else {
            if (!rest.front()->delete_marker) working.objects.insert_or_assign(key, rest.front());
            working.versions.insert_or_assign(key, std::move(rest));
        }
    }
    for (const auto& [key, object] : read->objects) {
        // The current object of a key with a version list was settled by the loop above.
        if (read->versions.find(key)) continue;
        if (const std::string* what = fault(object)) {
            lines.push_back(describe(name, key, *object, *what));
            working.objects.erase(key);
        }
    }
    for (const auto& [id, upload] : read->uploads) {
        // The upload itself stays, even if it loses every part.
        models::s3::MultipartUpload kept = *upload;
        for (const auto& [number, part] : upload->parts) {
            if (const std::string* what = fault(part)) {
                lines.push_back(
                    describe(name, fmt::format("{} (upload {} part {})", upload->key, id, number),
                             *part, *what));
                kept.parts.erase(number);
            }
        }
        if (kept.parts.size() != upload->parts.size()) {
            working.uploads.insert_or_assign(id, models::s3::seal(std::move(kept)));
        }
    }
    // The records may have been deleted or overwritten since opening; then there is nothing to
    // commit.
    if (lines.empty()) return;
    try {
        commit(read.get(), &working);
    } catch (const AwsError& error) {
        spdlog::error("S3 object check: the records of bucket {} with broken blobs stay: {}", name,
                      error.to_string());
        // The lines are dropped, so the report does not claim these records were set aside;
        // `check_stored` finds them in the state again and keeps their blobs live.
        return;
    }
    for (auto& line : lines) {
        spdlog::warn("S3 object set aside: {}", line);
        report.set_aside.push_back(std::move(line));
    }
}

void S3State::start_check(std::chrono::milliseconds pause) {
    // The thread uses this object, which must outlive it. Assigning over a check that still runs
    // would first request its stop and wait for it.
    checker_ = std::jthread([this, pause](std::stop_token stop) { run_check(stop, pause); });
}

void S3State::run_check(std::stop_token stop, std::chrono::milliseconds pause) {
    if (pause.count() > 0) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // Nothing notifies `woken` and the predicate stays false, so the wait ends only when the
        // pause is over or a stop is requested.
        woken.wait_for(lock, stop, pause, [] { return false; });
    }
    if (stop.stop_requested()) return;
    spdlog::info("S3 object check started");
    const auto began = std::chrono::steady_clock::now();
    // An exception leaving a thread's function would end the process, so a failed check is logged
    // instead.
    try {
        const auto report = check_stored(stop);
        if (report.stopped) return;
        const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        spdlog::info("S3 object check finished: {} records, {} set aside{}, {} ms", report.records,
                     report.set_aside.size(), unreadable_note(report), taken.count());
    } catch (const std::exception& error) {
        spdlog::error("S3 object check failed: {}", error.what());
    }
}

}  // namespace quoravin::services::s3
