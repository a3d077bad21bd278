/*
 * Keeps the running totals of the S3 quota: stored bytes, distinct blobs, delete markers, buckets,
 * JSON length, and the blobs that only intents still hold. `walk` counts a whole state, `change`
 * works out what replacing one bucket alters, and `apply` folds that in. In between, the queries
 * accept the change as an overlay and answer as if it were applied, so a caller can judge the
 * result first. A change fits only the totals it was computed from. A blob's estimate counts once,
 * on its first reference, and leaves with its last.
 */
#include "services/s3/quota/totals.hpp"

#include "models/s3/intent.hpp"
#include "services/s3/stored_encryption/encryption.hpp"
#include "services/s3/quota/estimate.hpp"
#include "services/s3/record_diff.hpp"
#include "services/s3/records_walk.hpp"

namespace quoravin::services::s3::quota {

using models::s3::Bucket;
using models::s3::Object;
using models::s3::Sealed;

namespace {

// The correction between the kept sum of entry lengths and the real JSON length: the sum is one
// too large for each of these maps that has entries. A bucket with objects and uploads but no
// versions gives 2.
std::uint64_t nonempty_maps(const Bucket& bucket) {
    return (bucket.objects.empty() ? 0 : 1) + (bucket.versions.empty() ? 0 : 1) +
           (bucket.uploads.empty() ? 0 : 1);
}

// Whether the count of `blob` (the member `count` of its entry in `kept`) is above zero once
// `deltas` (when given) are added.
template <class Kept, class Count>
bool positive_after(const Kept& kept, Count count,
                    const std::map<std::string, std::int64_t, std::less<>>* deltas,
                    std::string_view blob) {
    // Signed, because a delta may be negative; a blob missing on either side counts as zero there.
    // One reference and a delta of -1 give 0, so the blob is no longer held.
    std::int64_t total = 0;
    if (auto found = kept.find(blob); found != kept.end()) {
        total = static_cast<std::int64_t>(found->second.*count);
    }
    if (deltas) {
        if (auto found = deltas->find(blob); found != deltas->end()) total += found->second;
    }
    return total > 0;
}

// The JSON length of a bucket from its control text and the lengths of its entries.
std::uint64_t metadata_length(const Sealed<Bucket>& bucket, std::uint64_t entries_length) {
    return bucket.encoded().size() + entries_length - nonempty_maps(bucket);
}

}  // namespace

Totals Totals::walk(const BucketMap& buckets, bool encrypted, const BlobSize& size) {
    Totals totals;
    totals.outposts_ = Outposts::walk(buckets);
    for (const auto& [name, bucket] : buckets) {
        PerBucket& per = totals.buckets_[name];
        for_each_record(*bucket, [&](const Object& object) {
            if (object.delete_marker) {
                ++per.markers;
                return;
            }
            auto [it, fresh] = totals.blobs_.try_emplace(object.blob);
            // Later records of the same blob only raise the count; the first one met sets the
            // estimate.
            if (fresh) {
                it->second.estimate =
                    storage_estimate(encryption::physical_size(object), encrypted);
                totals.stored_ = checked_add(totals.stored_, it->second.estimate);
            }
            ++it->second.references;
        });
        per.metadata = models::s3::encode(*bucket).size() + models::s3::delivery_length(*bucket);
        // Solves `metadata_length` for the entries, so that a later change can adjust this sum and
        // get the full length back without encoding the whole bucket.
        per.entries_length = per.metadata + nonempty_maps(*bucket) - bucket->encoded().size();
        totals.markers_ += per.markers;
        totals.metadata_ = checked_add(totals.metadata_, per.metadata);
        for (const auto& [position, blob] : bucket->intents.carried()) {
            ++totals.carried_[blob].intents;
        }
    }
    // Runs after the loop over the buckets, because a record in a later bucket may refer to a blob
    // carried by an earlier one. A blob that has a record keeps the estimate 0 here, as its bytes
    // are already in the stored total.
    for (auto& [blob, carried] : totals.carried_) {
        if (totals.blobs_.contains(blob)) continue;
        carried.estimate = storage_estimate(size(blob), encrypted);
        totals.delivered_stored_ = checked_add(totals.delivered_stored_, carried.estimate);
        ++totals.delivered_objects_;
    }
    return totals;
}

Totals::Change Totals::change(const Sealed<Bucket>* before, const Sealed<Bucket>* after,
                              bool encrypted, const BlobSize& size) const {
    // A missing side is compared as an empty bucket, so creating or removing one goes through the
    // same differences as an update.
    static const Bucket kEmpty;
    const Bucket& old_value = before ? static_cast<const Bucket&>(*before) : kEmpty;
    const Bucket& new_value = after ? static_cast<const Bucket&>(*after) : kEmpty;
    Change change;
    change.bucket = after ? after->name : before ? before->name : std::string();
    change.before = before != nullptr;
    change.after = after != nullptr;
    const auto found = buckets_.find(change.bucket);
    // A bucket not yet in the totals starts from zeros.
    const PerBucket current = found != buckets_.end() ? found->second : PerBucket{};
    change.outposts = outposts_.change(before, after);

    // Signed, since old lengths are subtracted and new ones added in turn. `before` must be the
    // value these totals were last built from, or the sum starts wrong.
    std::int64_t length = static_cast<std::int64_t>(current.entries_length);
    auto count = [&](const Object& object, int sign) {
        if (object.delete_marker) {
            change.markers += sign;
            return;
        }
        change.references[object.blob] += sign;
        // An estimate is needed only for a blob the totals do not know yet; `figures` and `apply`
        // look it up with `at` when the blob gets its first reference.
        if (sign > 0 && !blobs_.contains(object.blob) && !change.estimates.contains(object.blob)) {
            change.estimates[object.blob] =
                storage_estimate(encryption::physical_size(object), encrypted);
        }
    };
    using models::s3::ObjectPtr;
    using models::s3::UploadPtr;
    using models::s3::VersionList;
    diff_records(
        old_value, new_value,
        [&](const std::string& key, const ObjectPtr* was, const ObjectPtr* is) {
            if (was) {
                count(**was, -1);
                length -= static_cast<std::int64_t>(models::s3::object_entry_length(key, **was));
            }
            if (is) {
                count(**is, 1);
                length += static_cast<std::int64_t>(models::s3::object_entry_length(key, **is));
            }
        },
        [&](const std::string& key, const VersionList* was, const VersionList* is) {
            // Only the changed stretch of the list is counted: the versions both lists hold
            // keep their references and their share of the entry's length.
            static const VersionList kNoVersions;
            const auto stretch = changed_versions(was, is);
            for (const auto& version : stretch.was) count(*version, -1);
            for (const auto& version : stretch.is) count(*version, 1);
            // An entry's length: its key and brackets, its versions and the commas between them.
            const auto frame = [&](const VersionList* list) {
                // A missing list has no entry at all, while an empty one still has its key and
                // brackets. Growing from two versions to three adds one comma here and the new
                // version's text below.
                if (!list) return std::int64_t{0};
                const auto empty = models::s3::versions_entry_length(key, kNoVersions);
                const auto commas = list->empty() ? 0 : list->size() - 1;
                return static_cast<std::int64_t>(empty + commas);
            };
            length += frame(is) - frame(was);
            for (const auto& version : stretch.was) {
                length -= static_cast<std::int64_t>(version->encoded().size());
            }
            for (const auto& version : stretch.is) {
                length += static_cast<std::int64_t>(version->encoded().size());
            }
        },
        [&](const std::string& id, const UploadPtr* was, const UploadPtr* is) {
            // References are compared part by part, but the length is taken for the upload as a
            // whole, old against new.
            diff_parts(was, is,
                       [&](std::uint16_t, const ObjectPtr* part_was, const ObjectPtr* part_is) {
                           if (part_was) count(**part_was, -1);
                           if (part_is) count(**part_is, 1);
                       });
            if (was)
                length -= static_cast<std::int64_t>(models::s3::upload_entry_length(id, **was));
            if (is) length += static_cast<std::int64_t>(models::s3::upload_entry_length(id, **is));
        });

    using models::s3::IntentPtr;
    // As the outbox keeps its carried blobs: an intent carries the version it copies, unless
    // that is a delete marker.
    auto carry = [&](const IntentPtr& intent, int sign) {
        // Counted apart from the references, because an intent can still need a blob whose last
        // record is gone.
        if (intent->object && !intent->object->delete_marker) {
            change.carried[intent->object->blob] += sign;
        }
    };
    models::s3::Outbox::Entries::diff(
        old_value.intents.entries(), new_value.intents.entries(),
        [&](std::uint64_t, const IntentPtr* was, const IntentPtr* is) {
            if (was) {
                length -= static_cast<std::int64_t>((*was)->encoded().size());
                carry(*was, -1);
            }
            if (is) {
                length += static_cast<std::int64_t>((*is)->encoded().size());
                carry(*is, 1);
            }
        },
        [](const IntentPtr& a, const IntentPtr& b) { return a == b; });
    decltype(old_value.sequences)::diff(
        old_value.sequences, new_value.sequences,
        [&](const std::string&, const std::uint64_t* was, const std::uint64_t* is) {
            if (was) length -= static_cast<std::int64_t>(models::s3::sequence_length(*was));
            if (is) length += static_cast<std::int64_t>(models::s3::sequence_length(*is));
        },
        [](std::uint64_t a, std::uint64_t b) { return a == b; });
    decltype(old_value.receipts)::diff(
        old_value.receipts, new_value.receipts,
        [&](const std::string& name, const bool* was, const bool* is) {
            // The length depends on the name alone, so a receipt whose flag changes adds and
            // subtracts the same amount.
            if (was) length -= static_cast<std::int64_t>(models::s3::receipt_length(name));
            if (is) length += static_cast<std::int64_t>(models::s3::receipt_length(name));
        },
        [](bool a, bool b) { return a == b; });
    models::s3::Journal::Rows::diff(
        old_value.journal.rows(), new_value.journal.rows(),
        [&](std::uint64_t, const std::string* was, const std::string* is) {
            if (was) length -= static_cast<std::int64_t>(was->size());
            if (is) length += static_cast<std::int64_t>(is->size());
        },
        [](const std::string& a, const std::string& b) { return a == b; });

    // A blob that moves from an upload's part to an object gets -1 and +1 and ends at 0. Dropping
    // such entries spares the steps below a blob whose count did not change.
    std::erase_if(change.references, [](const auto& entry) { return entry.second == 0; });
    std::erase_if(change.carried, [](const auto& entry) { return entry.second == 0; });
    // Only the blobs whose records or intents changed can start or stop being held by intents
    // alone.
    const auto settle = [&](const std::string& blob) {
        // When the last record goes while an intent still carries the blob, `was` is false and
        // `is` is true, so the blob becomes delivered. A new record for a blob held by intents
        // alone turns that round. The size is asked for only in the first case.
        const bool was = carries(blob, nullptr) && !references(blob, nullptr);
        const bool is = carries(blob, &change) && !references(blob, &change);
        if (was && !is) change.undelivered.push_back(blob);
        if (!was && is) change.delivered.emplace(blob, storage_estimate(size(blob), encrypted));
    };
    for (const auto& [blob, delta] : change.references) settle(blob);
    for (const auto& [blob, delta] : change.carried) {
        // A blob in both maps must be settled once; listed twice as undelivered, its estimate
        // would be subtracted twice.
        if (!change.references.contains(blob)) settle(blob);
    }
    // For a removed bucket these stay at their defaults, as `apply` erases its entry.
    if (after) {
        change.entries_length = static_cast<std::uint64_t>(length);
        change.metadata = metadata_length(*after, change.entries_length);
        change.bucket_markers =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(current.markers) + change.markers);
    }
    return change;
}

bool Totals::references(std::string_view blob, const Change* change) const {
    return positive_after(blobs_, &Blob::references, change ? &change->references : nullptr, blob);
}

bool Totals::carries(std::string_view blob, const Change* change) const {
    return positive_after(carried_, &Carried::intents, change ? &change->carried : nullptr, blob);
}

// True while a record or an intent needs the blob, so the end of its references alone does not
// free it.
bool Totals::holds(std::string_view blob, const Change* change) const {
    return references(blob, change) || carries(blob, change);
}

Totals::Delivered Totals::delivered(const Change* change) const {
    Delivered delivered{delivered_stored_, delivered_objects_};
    if (!change) return delivered;
    for (const auto& blob : change->undelivered) {
        // The entry exists, since a blob is listed here only if the present totals carry it.
        // Subtracting before the additions below keeps the sum from overflowing on bytes that are
        // leaving.
        delivered.stored -= carried_.find(blob)->second.estimate;
        --delivered.objects;
    }
    for (const auto& [blob, estimate] : change->delivered) {
        delivered.stored = checked_add(delivered.stored, estimate);
        ++delivered.objects;
    }
    return delivered;
}

Totals::Figures Totals::figures(const Change* change) const {
    Figures figures;
    std::uint64_t stored = stored_;
    std::uint64_t blobs = blobs_.size();
    std::uint64_t markers = markers_;
    std::uint64_t buckets = buckets_.size();
    std::uint64_t metadata = metadata_;
    if (change) {
        for (const auto& [blob, delta] : change->references) {
            auto found = blobs_.find(blob);
            const std::int64_t was =
                found != blobs_.end() ? static_cast<std::int64_t>(found->second.references) : 0;
            // Only a count that leaves or reaches zero moves the bytes: from 2 to 1 nothing
            // changes, from 2 to 0 the estimate goes.
            if (was == 0 && delta > 0) {
                stored = checked_add(stored, change->estimates.at(blob));
                ++blobs;
            } else if (was > 0 && was + delta == 0) {
                stored -= found->second.estimate;
                --blobs;
            }
        }
        markers = static_cast<std::uint64_t>(static_cast<std::int64_t>(markers) + change->markers);
        auto found = buckets_.find(change->bucket);
        // The bucket's old length goes out before the new one comes in, so the sum never holds
        // both and cannot overflow because of that.
        if (found != buckets_.end()) metadata -= found->second.metadata;
        if (change->after) metadata = checked_add(metadata, change->metadata);
        if (change->after && found == buckets_.end()) ++buckets;
        if (!change->after && found != buckets_.end()) --buckets;
    }
    figures.stored = stored;
    // Three records sharing one blob and two delete markers make 3 objects, not 5.
    figures.objects = checked_add(blobs, markers);
    figures.buckets = buckets;
    figures.metadata = metadata;
    return figures;
}

void Totals::apply(const Change& change) {
    // Both results are computed first, because they read the old totals and may throw on overflow;
    // a throw here leaves the totals unchanged.
    const Figures next = figures(&change);
    const Delivered next_delivered = delivered(&change);
    // Must come before the loop below, which may erase the entry with its last intent. If intents
    // remain, the estimate returns to 0, since a record now accounts for the bytes.
    for (const auto& blob : change.undelivered) carried_.find(blob)->second.estimate = 0;
    for (const auto& [blob, delta] : change.carried) {
        const auto it = carried_.try_emplace(blob).first;
        it->second.intents =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(it->second.intents) + delta);
        if (it->second.intents == 0) carried_.erase(it);
    }
    // Must come after the loop above, which creates the entry of a blob carried for the first
    // time.
    for (const auto& [blob, estimate] : change.delivered) {
        carried_.find(blob)->second.estimate = estimate;
    }
    delivered_stored_ = next_delivered.stored;
    delivered_objects_ = next_delivered.objects;
    outposts_.apply(change.outposts);
    for (const auto& [blob, delta] : change.references) {
        auto [it, fresh] = blobs_.try_emplace(blob);
        if (fresh) it->second.estimate = change.estimates.at(blob);
        it->second.references =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(it->second.references) + delta);
        // Entries at zero must go, because `figures` takes the size of this map as the number of
        // distinct blobs.
        if (it->second.references == 0) blobs_.erase(it);
    }
    markers_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(markers_) + change.markers);
    stored_ = next.stored;
    metadata_ = next.metadata;
    if (change.after) {
        // Stored as the new values, not as differences, so they become the base of this bucket's
        // next change.
        buckets_[change.bucket] =
            PerBucket{change.entries_length, change.metadata, change.bucket_markers};
    } else {
        buckets_.erase(change.bucket);
    }
}

}  // namespace quoravin::services::s3::quota
