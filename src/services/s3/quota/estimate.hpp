// The arithmetic of the S3 storage quota: the limits, the quota error and the estimate of the
// bytes a blob occupies in the object store. Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "models/config/s3_limits.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::quota {

using S3Limits = models::config::S3Limits;

// "InsufficientStorage" (507): every exhausted limit and every overflow of the quota sums.
models::error::AwsError quota_error();

// The estimated bytes of a blob of `size` plain bytes: the sealing overhead of an encrypting
// store (a third), 128 bytes per started block of 64 KiB and 1024 bytes of file. Throws the quota
// error when the estimate does not fit 64 bits.
std::uint64_t storage_estimate(std::uint64_t size, bool encrypted);

// a + b, or the quota error when the sum does not fit 64 bits.
std::uint64_t checked_add(std::uint64_t a, std::uint64_t b);

// Refuses limits with a zero ("InvalidArgument" "S3 quotas must all be positive") and a metadata
// limit above what a start can load ("S3 max_metadata_bytes cannot exceed 268435456").
void check_limits(const S3Limits& limits);

}  // namespace quoravin::services::s3::quota
