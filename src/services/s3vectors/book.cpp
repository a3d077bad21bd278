/*
 * Records, undoes, logs and replays changes to the vector catalog, and counts the bytes each
 * owner's records hold. A change notes the bucket pointer it replaces before it writes the new
 * one; those old pointers, compared with the current state, give the log record, the undo and the
 * owners' gains. Buckets, indexes and vectors sit behind shared pointers and are changed by
 * replacement, so a diff can pass over what both sides share. Replay applies a record in the order
 * buckets, indexes, vectors, revision, as each part needs the one before. The share check has to
 * come before refresh, which adds the same gains to the totals.
 */
#include "services/s3vectors/book.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "services/engine/put_or_erase.hpp"
#include "services/s3vectors/resolve.hpp"
#include "services/s3vectors/validation.hpp"

namespace quoravin::services::s3vectors {

namespace {

using models::s3vectors::Indexes;
using models::s3vectors::Vector;
using models::s3vectors::VectorPtr;
using models::s3vectors::Vectors;
using nlohmann::json;

// Stands in for the indexes of an absent bucket, so a diff against nothing reports each index as
// added or removed. Being static, the reference stays valid after the call.
const Indexes& no_indexes() {
    static const Indexes empty;
    return empty;
}

const Vectors& no_vectors() {
    static const Vectors empty;
    return empty;
}

// Leaves out the indexes, which are logged on their own. record_text writes a bucket's settings
// only when this is false, so a setting not compared here would be lost from the log when it alone
// changes.
bool same_settings(const VectorBucket& a, const VectorBucket& b) {
    return a.name == b.name && a.arn == b.arn && a.region == b.region &&
           a.creation_time == b.creation_time && a.default_index_mode == b.default_index_mode &&
           a.encryption == b.encryption && a.tags == b.tags && a.policy == b.policy &&
           a.owner == b.owner;
}

// The same rule for an index: its vectors are left out and a difference in any setting must show
// here.
bool same_settings(const VectorIndex& a, const VectorIndex& b) {
    return a.name == b.name && a.arn == b.arn && a.creation_time == b.creation_time &&
           a.dimension == b.dimension && a.distance_metric == b.distance_metric &&
           a.mode == b.mode && a.non_filterable_keys == b.non_filterable_keys &&
           a.encryption == b.encryption && a.tags == b.tags && a.owner == b.owner;
}

AwsError internal(std::string message) { return AwsError::internal(std::move(message)); }

using engine::OwnerShares;

// Counts the key's text, the vector's text and one byte more: texts of 5 and 40 bytes make 46.
std::size_t vector_bytes(const std::string& key, const Vector& vector) {
    return models::s3vectors::key_text(key).size() + 1 +
           models::s3vectors::vector_text(vector).size();
}

// What each owner's records gained from `before` to `after` (either null: no bucket), visiting
// only the indexes and vectors the two do not share.
void owed_between(const VectorBucket* before, const VectorBucket* after, OwnerShares::Gains& owed) {
    // The same pointer on both sides means nothing under it changed; this also covers two nulls.
    if (before == after) return;
    // The old frame is taken from the old owner and the new one given to the new owner, so a
    // change of owner moves the bytes. With one owner, a frame going from 200 to 230 bytes nets
    // 30.
    if (before)
        OwnerShares::owe(owed, before->owner, models::s3vectors::frame_bytes(*before), true);
    if (after) OwnerShares::owe(owed, after->owner, models::s3vectors::frame_bytes(*after), false);
    Indexes::diff(
        before ? before->indexes : no_indexes(), after ? after->indexes : no_indexes(),
        [&](const std::string&, const IndexPtr* old, const IndexPtr* now) {
            if (old)
                OwnerShares::owe(owed, (*old)->owner, models::s3vectors::frame_bytes(**old), true);
            if (now)
                OwnerShares::owe(owed, (*now)->owner, models::s3vectors::frame_bytes(**now), false);
            // An index missing on one side is compared with no vectors, so adding or removing an
            // index counts each of its vectors too.
            Vectors::diff(
                old ? (*old)->vectors : no_vectors(), now ? (*now)->vectors : no_vectors(),
                [&](const std::string& key, const VectorPtr* gone, const VectorPtr* written) {
                    if (gone)
                        OwnerShares::owe(owed, (*gone)->owner, vector_bytes(key, **gone), true);
                    if (written) {
                        OwnerShares::owe(owed, (*written)->owner, vector_bytes(key, **written),
                                         false);
                    }
                });
        });
}

}  // namespace

AwsError quota_exceeded() {
    return AwsError("ServiceQuotaExceededException",
                    "Local S3 Vectors quota exceeded (100 buckets/region, 100 indexes/bucket, "
                    "100000 vectors/index, 64 MiB catalog)",
                    402);
}

void Change::put_bucket(const std::string& key, BucketPtr bucket) {
    const auto* found = state_.buckets.find(key);
    // Writing the pointer already stored, or removing a bucket that is not there, leaves no trace
    // in the change.
    if (found ? *found == bucket : !bucket) return;
    // emplace keeps the first entry for a key, so after several writes to one bucket the value
    // from before the change is still the one kept. It must run before the state is overwritten.
    replaced_.buckets.emplace(key, found ? *found : nullptr);
    engine::put_or_erase(state_.buckets, key, std::move(bucket));
}

void Change::set_revision(std::uint64_t revision) {
    // Only the first call saves the old revision; a later one would otherwise save a value this
    // change had set itself.
    if (!replaced_.revision) replaced_.revision = state_.revision;
    state_.revision = revision;
}

void Change::rollback() { Book::undo(state_, take()); }

// Compares each replaced bucket with what the state holds now, so several writes to one bucket
// give only their net result. A null in the record stands for a removal.
std::string Change::record_text() const {
    json record = json::object();
    for (const auto& [key, old] : replaced_.buckets) {
        const auto* now = state_.buckets.find(key);
        const BucketPtr current = now ? *now : nullptr;
        // The removal of a bucket covers its indexes and vectors, so nothing below it is written.
        if (!current) {
            record["buckets"][key] = nullptr;
            continue;
        }
        // Settings are written for a new bucket or changed ones; a change that touches only
        // vectors adds entries under "vectors" alone.
        if (!old || !same_settings(*old, *current)) {
            record["buckets"][key] = models::s3vectors::bucket_json(*current, false);
        }
        const std::string& bucket_key = key;
        Indexes::diff(
            old ? old->indexes : no_indexes(), current->indexes,
            [&](const std::string& name, const IndexPtr* before, const IndexPtr* after) {
                // As with a bucket, one null removes the index together with its vectors.
                if (after == nullptr) {
                    record["indexes"][bucket_key][name] = nullptr;
                    return;
                }
                if (before == nullptr || !same_settings(**before, **after)) {
                    record["indexes"][bucket_key][name] =
                        models::s3vectors::index_json(**after, false);
                }
                // For a new index the old side is empty, so all its vectors are written; for a
                // kept one, only those that differ.
                Vectors::diff(
                    before ? (*before)->vectors : no_vectors(), (*after)->vectors,
                    [&](const std::string& vector_key, const VectorPtr*, const VectorPtr* written) {
                        record["vectors"][bucket_key][name][vector_key] =
                            written ? models::s3vectors::vector_json(**written) : json(nullptr);
                    });
            });
    }
    if (replaced_.revision) record["revision"] = state_.revision;
    return record.dump();
}

Book::Book(std::string account) : account_(std::move(account)) {}

// A null in `replaced` marks a bucket that did not exist before, and putting it back erases the
// key.
void Book::undo(State& state, const Replaced& replaced) {
    for (const auto& [key, bucket] : replaced.buckets)
        engine::put_or_erase(state.buckets, key, bucket);
    if (replaced.revision) state.revision = *replaced.revision;
}

AwsError Book::over_limit() const { return quota_exceeded(); }

OwnerShares::Gains Book::owed(const State& state, const Replaced& replaced) {
    OwnerShares::Gains out;
    for (const auto& [key, old] : replaced.buckets) {
        const auto* now = state.buckets.find(key);
        // `old` is the side before the change and the state the side after, so `state` must
        // already hold the change.
        owed_between(old.get(), now ? now->get() : nullptr, out);
    }
    return out;
}

bool Book::past_share(const State& state, const Change& change) const {
    return owners_.past(owed(state, change.replaced()), owner_share);
}

AwsError Book::over_share() const {
    return AwsError("ServiceQuotaExceededException",
                    "The records of this principal hold their share of the vector catalog", 402);
}

// Adds the change's gains to the running totals, so it must run once per change; a second call
// would count them twice.
void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes*) {
    owners_.apply(owed(state, replaced));
}

void Book::reset(const State& state, engine::DocumentSizes*) {
    owners_.clear();
    OwnerShares::Gains all;
    // With no bucket as the old side, each record counts in full as a gain.
    for (const auto& [key, bucket] : state.buckets) owed_between(nullptr, bucket.get(), all);
    owners_.apply(all);
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    // What refresh counted was the change being taken back: count again from the state.
    undo(state, replaced);
    reset(state, sizes);
}

json Book::document(const State& state) const { return models::s3vectors::catalog_json(state); }

// The detail passed in is dropped; the caller gets the same text whatever failed.
AwsError Book::invalid(const std::string&) { return internal("Invalid S3 Vectors catalog"); }

void check_catalog(const VectorCatalog& catalog, const std::string& account) {
    if (catalog.format != 1) throw internal("Unknown S3 Vectors catalog format");
    for (const auto& [key, bucket] : catalog.buckets) {
        // The key and the ARN repeat the region and name, and all must agree: region "eu-west-1"
        // and name "docs" need the key "eu-west-1/docs".
        if (key != bucket->region + "/" + bucket->name ||
            bucket->arn != bucket_arn(bucket->region, account, bucket->name) ||
            !std::isfinite(bucket->creation_time)) {
            throw internal("Invalid S3 Vectors bucket identity");
        }
        validation::name(bucket->name);
        validation::mode(bucket->default_index_mode, bucket->creation_time);
        validation::encryption(&bucket->encryption);
        for (const auto& [name, index] : bucket->indexes) {
            // An index is held under its plain name, and its ARN extends the bucket's, which was
            // checked above. Dimensions 1 and 4096 are both accepted.
            if (name != index->name || index->arn != bucket->arn + "/index/" + name ||
                index->dimension < 1 || index->dimension > 4096 ||
                (index->distance_metric != "euclidean" && index->distance_metric != "cosine")) {
                throw internal("Invalid S3 Vectors index catalog");
            }
            validation::name(index->name);
            validation::mode(index->mode, bucket->creation_time);
            for (const auto& [vector_key, vector] : index->vectors) {
                validation::vector_key(vector_key);
                // The distance functions stop at the shorter list, so a vector of another length
                // would be scored on part of its components without an error.
                if (vector->data.size() != index->dimension) throw validation::member_error();
                bool nonzero = false;
                for (const float component : vector->data) {
                    if (!std::isfinite(component)) throw validation::member_error();
                    nonzero = nonzero || component != 0.0F;
                }
                // Cosine divides by the norm, which is zero for a vector of zeros; euclidean
                // indexes accept such a vector. Negative zero counts as zero here.
                if (index->distance_metric == "cosine" && !nonzero) {
                    throw validation::member_error();
                }
                validation::metadata(vector->metadata ? &*vector->metadata : nullptr,
                                     index->non_filterable_keys);
            }
        }
    }
}

VectorCatalog Book::load(const json& document) const {
    VectorCatalog catalog;
    // Only the reading is wrapped: errors of check_catalog below reach the caller with their own
    // code and text.
    try {
        catalog = models::s3vectors::read_catalog(document);
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
    check_catalog(catalog, account_);
    return catalog;
}

// Edits `state` in place, one entry at a time, so entries applied before a throw stay applied.
void Book::replay(State& state, const json& record) const {
    try {
        if (!record.is_object()) throw std::invalid_argument("a record is not an object");
        if (const auto buckets = record.find("buckets"); buckets != record.end()) {
            for (const auto& [key, value] : buckets->items()) {
                if (value.is_null()) {
                    state.buckets.erase(key);
                    continue;
                }
                auto bucket =
                    std::make_shared<VectorBucket>(models::s3vectors::read_bucket(value, false));
                // The record carries settings only, so the indexes come over from the stored
                // bucket; without this, a change of settings would empty it.
                if (const auto* old = state.buckets.find(key)) bucket->indexes = (*old)->indexes;
                // Measured after the indexes are attached, so that the measure belongs to the
                // bucket as it is stored.
                models::s3vectors::measure(*bucket);
                state.buckets.insert_or_assign(key, std::move(bucket));
            }
        }
        // Changes a copy and then swaps it in, so whoever still holds the old pointer sees no
        // change. An exception from `edit` leaves the stored bucket as it was.
        const auto edit_bucket = [&](const std::string& key, const auto& edit) {
            const auto* old = state.buckets.find(key);
            if (old == nullptr) throw std::invalid_argument("a record names no bucket " + key);
            auto bucket = std::make_shared<VectorBucket>(**old);
            edit(*bucket);
            models::s3vectors::measure(*bucket);
            state.buckets.insert_or_assign(key, std::move(bucket));
        };
        if (const auto indexes = record.find("indexes"); indexes != record.end()) {
            for (const auto& item : indexes->items()) {
                const auto& changed = item.value();
                edit_bucket(item.key(), [&](VectorBucket& bucket) {
                    for (const auto& [name, value] : changed.items()) {
                        if (value.is_null()) {
                            bucket.indexes.erase(name);
                            continue;
                        }
                        auto index = std::make_shared<VectorIndex>(
                            models::s3vectors::read_index(value, false));
                        if (const auto* old = bucket.indexes.find(name)) {
                            // An index record has no vectors either, so they are kept together
                            // with their byte count, before the index is measured.
                            index->vectors = (*old)->vectors;
                            index->vector_bytes = (*old)->vector_bytes;
                        }
                        models::s3vectors::measure(*index);
                        bucket.indexes.insert_or_assign(name, std::move(index));
                    }
                });
            }
        }
        if (const auto vectors = record.find("vectors"); vectors != record.end()) {
            for (const auto& item : vectors->items()) {
                const auto& changed = item.value();
                edit_bucket(item.key(), [&](VectorBucket& bucket) {
                    for (const auto& [name, written] : changed.items()) {
                        const auto* old = bucket.indexes.find(name);
                        // Indexes are applied before vectors, so an index created by this same
                        // record is found here.
                        if (old == nullptr) throw std::invalid_argument("vectors of no index");
                        // One copy takes all the written vectors of the index and is stored once,
                        // after the last of them.
                        auto index = std::make_shared<VectorIndex>(**old);
                        for (const auto& [vector_key, value] : written.items()) {
                            models::s3vectors::put_vector(
                                *index, vector_key,
                                value.is_null()
                                    ? nullptr
                                    : models::s3vectors::read_vector(vector_key, value));
                        }
                        bucket.indexes.insert_or_assign(name, std::move(index));
                    }
                });
            }
        }
        if (const auto revision = record.find("revision"); revision != record.end()) {
            // A negative number or a fraction such as 1.5 is refused rather than converted.
            if (!revision->is_number_unsigned()) throw std::invalid_argument("revision");
            state.revision = revision->get<std::uint64_t>();
        }
    } catch (const AwsError&) {
        // Errors that already carry a code pass through unchanged; the handler below turns the
        // rest, such as JSON type errors, into the catalog error.
        throw;
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

}  // namespace quoravin::services::s3vectors
