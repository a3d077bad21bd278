// The metadata projection step of the report worker: for each target of a bucket's metadata
// configuration, the rows its table must hold and their checkpoint; when the table does not
// hold them yet, the role's leave to read what they show, the provider's projection and its
// receipt; after the journal's projection, the expired journal rows dropped.
#include <algorithm>
#include <thread>

#include "models/base64.hpp"
#include "models/s3/arns.hpp"
#include "services/s3/components.hpp"
#include "services/s3/reports/annotations.hpp"
#include "services/s3/reports/configuration_errors.hpp"
#include "services/s3/reports/metadata.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3::reports {

namespace {

void check_size(const std::vector<nlohmann::json>& rows) {
    // Exactly 100000 rows pass and 100001 throw. The inventory and annotation loops call this
    // after each row, so an oversized bucket stops at the first row too many instead of building
    // the full list.
    if (rows.size() > max_projection_rows) {
        throw AwsError("NotImplemented", "Metadata projection exceeds 100000 rows", 501);
    }
}

}  // namespace

std::optional<models::date_time::Instant> journal_cutoff(const nlohmann::json& metadata,
                                                         models::date_time::Instant now) {
    // Each level that is missing reads as null, so a null record or a "v1" configuration, which
    // needs no journal section, ends here as "no expiry" without a special case.
    const auto& expiration = metadata_field(
        metadata_field(
            metadata_field(metadata_field(metadata, "configuration"), "JournalTableConfiguration"),
            "RecordExpiration"),
        "Expiration");
    if (!expiration.is_string() || expiration.get_ref<const std::string&>() != "ENABLED") {
        return std::nullopt;
    }
    const auto& days = metadata_field(
        metadata_field(
            metadata_field(metadata_field(metadata, "configuration"), "JournalTableConfiguration"),
            "RecordExpiration"),
        "Days");
    const std::int64_t count = days.is_number_integer() ? days.get<std::int64_t>() : 0;
    // A day is a fixed 86400 seconds: with 1 day, a row recorded 25 hours before `now` lies before
    // the cutoff and one recorded 23 hours before lies after it.
    return now - std::chrono::seconds(count * 86400);
}

bool recorded_since(const nlohmann::json& row, models::date_time::Instant cutoff) {
    const auto& recorded = metadata_field(row, "recorded_at");
    if (!recorded.is_string()) return false;
    const auto at = models::date_time::parse_rfc3339(recorded.get_ref<const std::string&>());
    // A text that does not parse counts as not recorded since the cutoff, like a missing one. A
    // row recorded exactly at the cutoff is still kept.
    return at && *at >= cutoff;
}

Projection metadata_projection(const models::s3::Bucket& bucket, const State& state,
                               const nlohmann::json& target, models::date_time::Instant now,
                               const S3Components* s3) {
    const auto& kind = metadata_field(target, "kind");
    if (!kind.is_string()) throw invalid_configuration();
    const auto& name = kind.get_ref<const std::string&>();
    Projection out;
    if (name == "journal") {
        // This is the one place where `now` shapes the result, so the other two kinds give the
        // same rows at any time for the same bucket and state.
        const auto cutoff = journal_cutoff(state.metadata, now);
        for (const auto& row : state.journal) {
            if (cutoff && !recorded_since(row, *cutoff)) continue;
            out.rows.push_back(row);
        }
    } else if (name == "inventory") {
        for (const auto& entry : objects(bucket)) {
            out.rows.push_back(row(bucket.name, entry.key, *entry.record, entry.latest));
            check_size(out.rows);
        }
    } else if (name == "annotation") {
        for (const auto& entry : objects(bucket)) {
            const auto document = annotations(*entry.record);
            for (const auto& [annotation_name, record] : document.items()) {
                // The components are needed only once an annotation turns up; a bucket without
                // annotations can be projected with a null `s3`.
                if (!s3) throw AwsError("InternalFailure", "Invalid sealed annotation state", 500);
                const auto& modified = metadata_field(record, "modified");
                out.rows.push_back(
                    {{"annotation_name", annotation_name},
                     {"annotation_payload",
                      models::base64::encode(annotation_plaintext(
                          *s3, bucket.name, entry.key, *entry.record, annotation_name, record))},
                     {"bucket", bucket.name},
                     {"key", entry.key},
                     {"modified", modified},
                     {"version_id", entry.record->version_id.value_or("null")}});
                check_size(out.rows);
            }
        }
    } else {
        throw invalid_configuration();
    }
    // The journal loop does not check as it goes, so this is its only size check; expired rows
    // were left out before and do not count towards the limit.
    check_size(out.rows);
    // No time enters the digest. Unchanged rows keep their checkpoint however often they are
    // computed, while a change of the record, the target or a row gives a new one and so a new
    // projection.
    out.checkpoint = digest(nlohmann::json::array({state.metadata, target, out.rows}));
    out.key = "metadata/" + name;
    return out;
}

std::shared_ptr<const Projection> ReportWorker::cached_projection(const models::s3::BucketPtr& copy,
                                                                  const State& state,
                                                                  const nlohmann::json& target) {
    const auto now = s3().clock().now();
    // The NUL ends the bucket name within the key, and `keep_projections` cuts the name out again
    // at the first one. The target's JSON tells the tables of one bucket apart.
    std::string key = copy->name;
    key += '\0';
    key += target.dump();
    const auto cutoff = journal_cutoff(state.metadata, now);
    {
        // The lock covers the lookup and, further down, the store, but not the computation between
        // them. Two threads that miss together may both compute the rows; the later store replaces
        // the earlier.
        std::lock_guard lock(projections_mutex_);
        if (const auto found = projections_.find(key); found != projections_.end()) {
            const auto& held = found->second;
            // A hit needs the very same bucket copy, an equal metadata record and a cutoff that
            // has not passed the oldest row held. With 1 day of expiry and an oldest row from hour
            // 25, the entry serves until hour 49; at hour 50 the cutoff is hour 26 and the rows
            // are computed again.
            if (held.bucket == copy && held.metadata == state.metadata &&
                (!cutoff || !held.oldest || *held.oldest >= *cutoff)) {
                return held.projection;
            }
        }
    }
    auto made =
        std::make_shared<const Projection>(metadata_projection(*copy, state, target, now, &s3()));
    // Stays empty for the other kinds, while expiry is off and for a journal without rows. Time
    // alone cannot outdate those projections, so the lookup then skips the cutoff test.
    std::optional<models::date_time::Instant> oldest;
    if (cutoff && metadata_field(target, "kind") == "journal") {
        for (const auto& row : made->rows) {
            const auto& recorded = metadata_field(row, "recorded_at");
            const auto at =
                recorded.is_string()
                    ? models::date_time::parse_rfc3339(recorded.get_ref<const std::string&>())
                    : std::nullopt;
            if (at && (!oldest || *at < *oldest)) oldest = at;
        }
    }
    std::lock_guard lock(projections_mutex_);
    // The key does not hold the bucket's version, so a newer copy replaces the entry of the older
    // one instead of adding to the cache.
    projections_.insert_or_assign(std::move(key),
                                  CachedProjection{copy, state.metadata, made, oldest});
    return made;
}

void ReportWorker::keep_projections(const std::vector<std::string>& names) {
    std::lock_guard lock(projections_mutex_);
    std::erase_if(projections_, [&](const auto& entry) {
        const auto name = entry.first.substr(0, entry.first.find('\0'));
        // The binary search needs `names` sorted in ascending byte order; with unsorted names,
        // entries of buckets that are still there could be dropped.
        return !std::binary_search(names.begin(), names.end(), name);
    });
}

std::size_t ReportWorker::reconcile_metadata(const ReportsProvider& provider,
                                             const models::s3::BucketPtr& copy, const State& state,
                                             std::size_t budget) {
    std::size_t done = 0;
    const std::string bucket_arn = models::s3::bucket_arn(copy->name);
    for (const auto& target : state.targets) {
        // The budget counts successful projections. Targets already up to date and refused ones
        // leave it untouched.
        if (done >= budget) break;
        const auto held = cached_projection(copy, state, target);
        const auto& projection = *held;
        // A receipt equal to the checkpoint means the table already holds these rows, so the
        // provider is not called at all.
        if (const auto found = state.receipts.find(projection.key);
            found != state.receipts.end() && found->second == projection.checkpoint) {
            continue;
        }
        std::optional<std::string> failure;
        try {
            // All requirements are gathered first and handed over in one call, in a fixed order:
            // the listing, then the versions, then the annotations.
            std::vector<ReportsProvider::Requirement> checks;
            checks.push_back({"s3:ListBucketVersions", bucket_arn, std::nullopt});
            for (const auto& entry : objects(*copy)) {
                // A delete marker has no content to read, so no leave to get it is asked; its row
                // is still projected.
                if (entry.record->delete_marker) continue;
                checks.push_back({"s3:GetObjectVersion", bucket_arn + "/" + entry.key,
                                  entry.record->version_id});
            }
            if (metadata_field(target, "kind") == "annotation") {
                for (const auto& entry : objects(*copy)) {
                    if (annotations(*entry.record).empty()) continue;
                    checks.push_back({"s3:GetObjectAnnotation", bucket_arn + "/" + entry.key,
                                      entry.record->version_id});
                }
            }
            provider.require_metadata_each(checks);
            provider.project(copy->region, target, projection.rows, projection.checkpoint);
        } catch (const AwsError& error) {
            // The refusal is kept as a value so that the loop goes on to the next target. Errors
            // of other types leave the method.
            failure = error.code;
        }
        if (!failure && receipt_pause_.count() > 0) std::this_thread::sleep_for(receipt_pause_);
        // The same error code is already recorded, so nothing is written. The target is tried
        // again on each pass, and without this a lasting refusal would commit a change to the
        // bucket every time.
        if (const auto found = state.errors.find(projection.key);
            failure && found != state.errors.end() && found->second == *failure) {
            continue;
        }
        report_receipt(copy->name, projection.key, projection.checkpoint, failure);
        // A failed journal projection must not reach the trimming below.
        if (failure) continue;
        ++done;
        if (metadata_field(target, "kind") != "journal") continue;
        if (!journal_cutoff(state.metadata, s3().clock().now())) continue;
        // The state is read again from `working`, since objects may have been changed after `copy`
        // was taken and their new rows must survive. The record is read again too, and if expiry
        // has been switched off meanwhile, nothing is dropped or saved.
        update_bucket(changes_, copy->name, [&](models::s3::Bucket& working) {
            auto current = reports::state(working);
            const auto cutoff = journal_cutoff(current.metadata, s3().clock().now());
            if (!cutoff) return;
            // These rows were already left out of projections by the same rule, so dropping them
            // does not alter the checkpoint and causes no further projection.
            current.journal.erase_if(
                [&](const nlohmann::json& row) { return !recorded_since(row, *cutoff); });
            save(working, current);
        });
    }
    return done;
}

}  // namespace quoravin::services::s3::reports
