// S3Limits: the storage quotas of the S3 service, read from the configuration's `s3.limits`.
// A plain value owned by the configuration and copied by the S3 service; immutable once read.
#pragma once

#include <cstdint>

namespace quoravin::models::config {

struct S3Limits {
    std::uint64_t max_stored_bytes = 68719476736ULL;  // 64 GiB
    std::uint64_t max_objects = 1000000;
    std::uint64_t max_buckets = 1000;
    std::uint64_t max_metadata_bytes = 268435456;  // 256 MiB

    bool operator==(const S3Limits&) const = default;
};

}  // namespace quoravin::models::config
