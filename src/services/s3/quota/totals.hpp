// Totals: the quota figures of the published S3 state, kept up to date from each commit's
// difference instead of walking every record: the distinct blobs with their reference counts and
// storage estimates, the delete markers, the buckets and the length of every bucket's JSON.
// `walk` computes the same figures from scratch; the two agree by construction, and tests check
// that they do. Owned by the S3 service and used under its state lock only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "models/s3/records.hpp"
#include "services/s3/records_walk.hpp"

namespace quoravin::services::s3::quota {

using s3::BucketMap;

class Totals {
  public:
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
    };

    // The figures the published state would have.
    struct Figures {
        std::uint64_t stored = 0;   // storage estimates of the distinct blobs
        std::uint64_t objects = 0;  // distinct blobs and delete markers
        std::uint64_t buckets = 0;
        std::uint64_t metadata = 0;
        bool operator==(const Figures&) const = default;
    };

    // The totals of a whole state, from a full walk. Throws what `physical_size` and the
    // estimate throw.
    static Totals walk(const BucketMap& buckets, bool encrypted);

    // The difference from the bucket's current value (none when new) to `after` (none when the
    // bucket is removed). Costs the size of the difference, not of the bucket.
    Change change(const models::s3::Sealed<models::s3::Bucket>* before,
                  const models::s3::Sealed<models::s3::Bucket>* after, bool encrypted) const;

    // The figures after the change; the quota error when a sum overflows.
    Figures figures(const Change* change = nullptr) const;
    // Whether a blob is referenced after the change.
    bool references(std::string_view blob, const Change* change = nullptr) const;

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
    std::unordered_map<std::string, Blob, BlobHash, std::equal_to<>> blobs_;
    std::map<std::string, PerBucket, std::less<>> buckets_;
    std::uint64_t stored_ = 0;
    std::uint64_t markers_ = 0;
    std::uint64_t metadata_ = 0;
};

}  // namespace quoravin::services::s3::quota
