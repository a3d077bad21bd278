/*
 * Applies single batch steps, either a copy or a metadata change, so that repeating one has no
 * further effect. Each step leaves a receipt in the bucket record, committed together with the
 * change itself, and a step whose receipt is already there returns at once. Changes are made on a
 * copy of the bucket record while its gate is held, then committed against the record that was
 * read.
 */
#include "services/s3/batch/batch_changes.hpp"

#include <mutex>

#include "clients/objects/object_store.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/encryption/context.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/encryption/stream.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3::batch {

using models::date_time::Instant;
using models::error::AwsError;
using models::s3::Object;

namespace {

// Only the presence of the receipt counts; its stored value is not looked at.
bool holds(const Bucket& bucket, const std::string& name) {
    return bucket.receipts.find(name) != nullptr;
}

AwsError access_denied() { return AwsError("AccessDenied", "Access denied", 403); }

void require_object_lock(const Bucket& bucket) {
    if (!bucket.settings.contains(protection::kObjectLockSetting)) {
        throw AwsError("InvalidRequest", "Object Lock is not enabled", 400);
    }
}

// The version of `key` that `version` names (an entry without an id counts as "null"), else the
// current object; null when there is none or it is a delete marker.
const ObjectPtr* target_version(const Bucket& bucket, const std::string& key,
                                const std::optional<std::string>& version) {
    // Points into the bucket record passed in, so the result is valid only while that record lives
    // unchanged.
    const ObjectPtr* found = nullptr;
    if (!version) {
        found = bucket.objects.find(key);
    } else {
        if (const auto* list = bucket.versions.find(key)) {
            for (const auto& entry : *list) {
                if (objects::version_label(entry->version_id) == *version) {
                    found = &entry;
                    break;
                }
            }
        }
        // An unversioned bucket files its objects without a version list.
        if (!found) {
            const ObjectPtr* current = bucket.objects.find(key);
            if (current && objects::version_label((*current)->version_id) == *version) {
                found = current;
            }
        }
    }
    // A delete marker counts as no object even when its version id was named explicitly.
    return found && !(*found)->delete_marker ? found : nullptr;
}

// Changes the record only after every check has passed. The new date must lie in the future,
// whatever the record held before.
void apply_retention(const MetadataChange& change, Object& record, Instant now) {
    const auto until = models::date_time::parse_rfc3339(change.retain_until);
    if (!until) throw AwsError("InvalidRequest", "Invalid date", 400);
    if (*until <= now) throw access_denied();
    // Only retention still running restricts the change. If it runs to June 30, a new date of June
    // 29 is refused and June 30 or later is accepted; COMPLIANCE must also stay COMPLIANCE,
    // whereas another mode may be replaced. Once expired, the old date and mode no longer matter.
    if (record.retain_until && *record.retain_until > now) {
        if (*until < *record.retain_until) throw access_denied();
        if (record.retention_mode == "COMPLIANCE" && change.mode != "COMPLIANCE") {
            throw access_denied();
        }
    }
    record.retention_mode = change.mode;
    record.retain_until = *until;
}

}  // namespace

std::string receipt_name(std::string_view receipt_id) {
    return "batch-receipt/" + std::string(receipt_id);
}

bool batch_receipt(const S3Components& s3, std::string_view bucket, std::string_view receipt_id) {
    return holds(*s3.bucket(bucket), receipt_name(receipt_id));
}

// Writes the body first and publishes it afterwards under the gate, so the gate is not held during
// the blob write.
void batch_copy(S3Components& s3, std::string_view bucket_name, const std::string& key,
                std::string_view body, const Object& source, const models::caller::Caller& caller,
                std::string_view receipt_id) {
    const std::string receipt = receipt_name(receipt_id);
    // Saves writing the body again for a finished step. It runs without the gate, so it cannot
    // replace the second check below.
    if (holds(*s3.bucket(bucket_name), receipt)) return;
    Headers headers;
    for (const auto& [name, value] : source.headers) {
        // The source's internal and encryption headers describe how the source was stored. The
        // copy gets its own encryption from encryption_write, which sees only the headers that
        // remain.
        if (name.starts_with("x-quoravin-") || name.starts_with("x-amz-server-side-encryption")) {
            continue;
        }
        headers.emplace(name, value);
    }
    const auto encryption = s3.encryption().encryption_write(bucket_name, headers, caller);
    Object record = s3.objects().make_object(body, std::move(headers), source.tags);
    S3State& state = s3.state();
    // Reserves the size as stored, which under encryption is computed from the body size and the
    // layers and not taken as the body size itself.
    Reservation reservation = state.reserve_blob(
        record.blob,
        encryption ? encryption::stored_size(body.size(), encryption->layers()) : body.size());
    if (encryption) {
        clients::objects::ViewReader reader(body);
        encryption->put_reader(s3.blob_store(), record.blob, body.size(), reader);
        encryption->persist(record.headers, body.size());
    } else {
        s3.blob_store().put(record.blob, body);
    }
    auto held = state.gate(bucket_name);
    std::unique_lock lock(*held);
    const BucketPtr read = s3.bucket(bucket_name);
    // Another run of the same step may have committed while the body was being written. The blob
    // just written is then not needed, and the gate is released before it is discarded.
    if (holds(*read, receipt)) {
        lock.unlock();
        std::move(reservation).discard();
        return;
    }
    Bucket working = *read;
    protection::publish_with_retention(working, key, std::move(record), s3.ids());
    // Goes into the same working copy as the object, so one commit saves both. Saved separately, a
    // failure in between could leave a copy without its receipt, and a retry would publish it
    // twice.
    working.receipts.insert_or_assign(receipt, true);
    try {
        state.commit(read.get(), &working);
    } catch (const SaveFailure&) {
        // After a failed save the blob is kept, not discarded, and the caller still gets the
        // failure.
        std::move(reservation).keep();
        throw;
    }
    std::move(reservation).committed();
    // Runs only after a successful commit, comparing the record before with the one after; a purge
    // before it could hit data that the saved state still refers to.
    state.purge_removed(*read, working);
}

// The whole step runs under the gate, so one receipt check is enough. No blob is reserved, because
// the changed object is a copy of the old record and keeps its blob.
void batch_metadata(S3Components& s3, std::string_view bucket_name, const std::string& key,
                    const std::optional<std::string>& version, const MetadataChange& change,
                    std::string_view receipt_id, Instant now) {
    const std::string receipt = receipt_name(receipt_id);
    S3State& state = s3.state();
    auto held = state.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = s3.bucket(bucket_name);
    if (holds(*read, receipt)) return;
    const ObjectPtr* found = target_version(*read, key, version);
    if (!found) throw AwsError("NoSuchKey", "Object does not exist", 404);
    // Keeps its own pointer to the old object, which replace needs below to find the entry to
    // exchange.
    const ObjectPtr old = *found;
    Object changed = *old;
    switch (change.kind) {
        case MetadataChange::Kind::delete_tags:
            changed.tags.clear();
            break;
        case MetadataChange::Kind::put_tags:
            changed.tags = change.tags;
            break;
        case MetadataChange::Kind::legal_hold:
            // Legal hold and retention require Object Lock on the bucket; the tag changes above do
            // not.
            require_object_lock(*read);
            changed.legal_hold = change.hold;
            break;
        case MetadataChange::Kind::retention:
            require_object_lock(*read);
            apply_retention(change, changed, now);
            break;
    }
    Bucket working = *read;
    objects::replace(working, key, old, std::move(changed));
    working.receipts.insert_or_assign(receipt, true);
    // An exception thrown before this point leaves the stored bucket as it was, because only
    // `changed` and `working` were modified.
    state.commit(read.get(), &working);
}

}  // namespace quoravin::services::s3::batch
