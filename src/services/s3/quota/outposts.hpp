// Outposts: the capacity figures of the S3 buckets on an Outpost (those marked by the setting
// "x-quoravin-outposts-arn"), kept up to date from each commit's difference: per Outpost (the
// marker up to "/bucket/"), its buckets' capacities and the distinct blobs they file with their
// sizes. Owned by the quota totals and used under the S3 state lock only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "models/s3/records.hpp"
#include "services/s3/records_walk.hpp"

namespace quoravin::services::s3::quota {

class Outposts {
  public:
    // A bucket's place on its Outpost, read from its settings, or what is wrong with them.
    struct Member {
        enum class Fault { none, marker, capacity };
        Fault fault = Fault::none;
        std::string outpost;         // the marker up to "/bucket/"
        std::uint64_t capacity = 0;  // "x-quoravin-outposts-capacity"
        bool operator==(const Member&) const = default;
    };
    // None for a bucket without the marker.
    static std::optional<Member> member(const models::s3::Bucket& bucket);

    // The change of one bucket's value, computed against the figures without changing them.
    struct Change {
        struct Blob {
            std::int64_t references = 0;
            std::uint64_t size = 0;
        };
        std::string bucket;
        std::optional<Member> before;
        std::optional<Member> after;
        // (Outpost, blob) → the change of its reference count, with its size.
        std::map<std::pair<std::string, std::string>, Blob, std::less<>> blobs;
    };

    static Outposts walk(const BucketMap& buckets);
    // The members before and after and the records that change on their Outposts: the
    // difference of a bucket that stays on one (its size), every record of both values of one
    // that moves onto, off or between them.
    Change change(const models::s3::Bucket* before, const models::s3::Bucket* after) const;

    // Checks the change's bucket and its Outpost after the change: "InternalFailure" "Invalid
    // Outposts model marker" for a marker that is not UTF-8, the quota error for an unreadable
    // capacity, "InsufficientStorage" (507) "Configured Outposts capacity is exhausted" when the
    // Outpost's buckets file more bytes than the smallest of their capacities. Every other
    // Outpost passed this check when its own last change was made (the load checks the whole
    // state with `check_all`), so the change can only break its own.
    void check(const Change& change) const;
    // The same checks over a whole state, bucket by bucket in name order.
    static void check_all(const BucketMap& buckets);

    void apply(const Change& change);

    bool operator==(const Outposts&) const = default;

  private:
    struct Blob {
        std::uint64_t references = 0;
        std::uint64_t size = 0;
        bool operator==(const Blob&) const = default;
    };
    struct Outpost {
        std::multiset<std::uint64_t> capacities;
        std::unordered_map<std::string, Blob> blobs;
        std::uint64_t used = 0;  // sizes of the distinct blobs
        bool operator==(const Outpost&) const = default;
    };
    std::map<std::string, Outpost, std::less<>> outposts_;
    std::map<std::string, Member, std::less<>> members_;  // bucket name → its member
};

}  // namespace quoravin::services::s3::quota
