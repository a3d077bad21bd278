/*
 * Computes what a blob is charged against the storage quota and checks the configured limits.
 * Arithmetic that would pass 64 bits becomes a quota refusal instead of wrapping to a small
 * charge.
 */
#include "services/s3/quota/estimate.hpp"

#include <limits>

namespace quoravin::services::s3::quota {

using models::error::AwsError;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// The most metadata a start loads; a larger limit would accept state the next start refuses.
constexpr std::uint64_t kLoadableMetadata = 268435456;

// Adding d - 1 before dividing could overflow for n near the maximum.
std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) { return n / d + (n % d != 0 ? 1 : 0); }

}  // namespace

AwsError quota_error() {
    return AwsError("InsufficientStorage", "The configured S3 storage quota is exhausted", 507);
}

std::uint64_t checked_add(std::uint64_t a, std::uint64_t b) {
    if (a > kMax - b) throw quota_error();
    return a + b;
}

// For 100000 encrypted bytes: 33334 more make 133334, which takes 3 blocks, so 384 and 1024 are
// added and the result is 134742. An empty blob still costs 1024.
std::uint64_t storage_estimate(std::uint64_t size, bool encrypted) {
    const std::uint64_t sealed = encrypted ? checked_add(size, ceil_div(size, 3)) : size;
    const std::uint64_t blocks = ceil_div(sealed, 65536);
    if (blocks > kMax / 128) throw quota_error();
    const std::uint64_t framed = checked_add(sealed, 128 * blocks);
    if (framed > kMax - 1024) throw quota_error();
    return framed + 1024;
}

void check_limits(const S3Limits& limits) {
    if (limits.max_stored_bytes == 0 || limits.max_objects == 0 || limits.max_buckets == 0 ||
        limits.max_metadata_bytes == 0) {
        throw AwsError("InvalidArgument", "S3 quotas must all be positive", 400);
    }
    if (limits.max_metadata_bytes > kLoadableMetadata) {
        throw AwsError("InvalidArgument", "S3 max_metadata_bytes cannot exceed 268435456", 400);
    }
}

}  // namespace quoravin::services::s3::quota
