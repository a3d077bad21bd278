// Totals: the quota figures of the published S3 state, kept up to date from each commit's
// difference instead of walking every record: the distinct blobs with their reference counts and
// storage estimates, the delete markers, the buckets, the length of every bucket's JSON, the
// blobs that outbox intents carry (with the estimate of those that only intents hold) and the
// Outposts' figures.
// `walk` computes the same figures from scratch; the two agree by construction, and tests check
// that they do. Owned by the S3 service and used under its state lock only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/s3/records.hpp"
#include "services/s3/quota/outposts.hpp"
#include "services/s3/records_walk.hpp"

namespace quoravin::services::s3::quota {

using s3::BucketMap;

class Totals {
  public:
    // The stored size of a blob (the blob store's); throws what the store throws.
    using BlobSize = std::function<std::uint64_t(std::string_view blob)>;

    // The change of one bucket's value, computed against the totals without changing them.
    struct Change {
        std::string bucket;
        // Blob name → change of its reference count, and the estimate of a blob that is new.
        std::map<std::string, std::int64_t, std::less<>> references;
        std::map<std::string, std::uint64_t, std::less<>> estimates;
        std::int64_t markers = 0;
        bool before = false;               // the bucket existed
        bool after = false;                // the bucket exists afterwards
        std::uint64_t entries_length = 0;  // the new value's entry lengths
        std::uint64_t metadata = 0;        // the new value's JSON length
        std::uint64_t bucket_markers = 0;  // the new value's delete markers
        // Blob name → change of the number of intents that carry it.
        std::map<std::string, std::int64_t, std::less<>> carried;
        // The blobs that only intents hold after the change and not before, with their estimates
        // from their stored sizes; and those that only intents held before and not after.
        std::map<std::string, std::uint64_t, std::less<>> delivered;
        std::vector<std::string> undelivered;
        Outposts::Change outposts;
    };

    // The figures the published state would have.
    struct Figures {
        std::uint64_t stored = 0;   // storage estimates of the distinct blobs
        std::uint64_t objects = 0;  // distinct blobs and delete markers
        std::uint64_t buckets = 0;
        std::uint64_t metadata = 0;
        bool operator==(const Figures&) const = default;
    };
    // The blobs that only pending deliveries hold (intents carry them, no record files them),
    // with their estimates from their stored sizes.
    struct Delivered {
        std::uint64_t stored = 0;
        std::uint64_t objects = 0;
    };

    // The totals of a whole state, from a full walk. Throws what `physical_size`, the
    // estimate and `size` (asked for the blobs that only intents carry) throw.
    static Totals walk(const BucketMap& buckets, bool encrypted, const BlobSize& size);

    // The difference from the bucket's current value (none when new) to `after` (none when the
    // bucket is removed). Costs the size of the difference, not of the bucket (a bucket whose
    // Outpost changes costs its records); `size` is asked only for the blobs that only intents
    // hold afterwards and did not before.
    Change change(const models::s3::Sealed<models::s3::Bucket>* before,
                  const models::s3::Sealed<models::s3::Bucket>* after, bool encrypted,
                  const BlobSize& size) const;

    // The figures after the change; the quota error when a sum overflows.
    Figures figures(const Change* change = nullptr) const;
    // The same for the blobs that only pending deliveries hold.
    Delivered delivered(const Change* change = nullptr) const;
    // Whether a record files the blob after the change.
    bool references(std::string_view blob, const Change* change = nullptr) const;
    // Whether a record files the blob or an intent carries it after the change: a blob that
    // may not leave the store.
    bool holds(std::string_view blob, const Change* change = nullptr) const;
    // Refuses a change that breaks its Outpost (Outposts::check).
    void check_outposts(const Change& change) const { outposts_.check(change.outposts); }

    void apply(const Change& change);

    bool operator==(const Totals&) const = default;

  private:
    struct Blob {
        std::uint64_t references = 0;
        std::uint64_t estimate = 0;
        bool operator==(const Blob&) const = default;
    };
    struct PerBucket {
        std::uint64_t entries_length = 0;
        std::uint64_t metadata = 0;
        std::uint64_t markers = 0;
        bool operator==(const PerBucket&) const = default;
    };

    // Looked up for every reservation on every commit: hashed, not ordered.
    struct BlobHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view blob) const noexcept {
            return std::hash<std::string_view>{}(blob);
        }
    };
    // A blob that intents carry: how many, and its estimate while only intents hold it (0
    // otherwise).
    struct Carried {
        std::uint64_t intents = 0;
        std::uint64_t estimate = 0;
        bool operator==(const Carried&) const = default;
    };
    bool carries(std::string_view blob, const Change* change) const;

    std::unordered_map<std::string, Blob, BlobHash, std::equal_to<>> blobs_;
    std::map<std::string, PerBucket, std::less<>> buckets_;
    std::uint64_t stored_ = 0;
    std::uint64_t markers_ = 0;
    std::uint64_t metadata_ = 0;
    std::unordered_map<std::string, Carried, BlobHash, std::equal_to<>> carried_;
    std::uint64_t delivered_stored_ = 0;
    std::uint64_t delivered_objects_ = 0;
    Outposts outposts_;
};

}  // namespace quoravin::services::s3::quota
