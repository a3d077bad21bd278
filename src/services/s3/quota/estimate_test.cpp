/*
 * Checks the quota arithmetic against worked numbers: the estimate in a plain and an encrypting
 * store, its overflow, and the refusal of unusable limits. The functions keep no state, so the
 * table cases do not depend on one another.
 */
#include "services/s3/quota/estimate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quoravin::services::s3::quota {
namespace {

TEST(StorageEstimate, PlainAndEncryptingStores) {
    struct Case {
        std::uint64_t size;
        bool encrypted;
        std::uint64_t estimate;
    };
    // Sealing is counted before the blocks: 65536 bytes grow by a third, rounded up, to 87382,
    // which starts two blocks, so 87382 + 256 + 1024 = 88662. An empty blob starts no block and
    // costs the file's 1024 alone.
    const Case cases[] = {
        {0, false, 1024}, {65536, false, 66688}, {65537, false, 66817},
        {0, true, 1024},  {3, true, 1156},       {65536, true, 88662},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage_estimate(c.size, c.encrypted), c.estimate)
            << c.size << (c.encrypted ? " encrypted" : " plain");
    }
}

TEST(StorageEstimate, OverflowIsTheQuotaError) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // In the last case the sealed size still fits, just below the maximum; adding the block and
    // file overhead is what overflows.
    const std::pair<std::uint64_t, bool> cases[] = {
        {max, false}, {max - 1000, false}, {max, true}, {max / 4 * 3 + 1, true}};
    for (const auto& [size, encrypted] : cases) {
        {
            try {
                storage_estimate(size, encrypted);
                ADD_FAILURE() << size << " " << encrypted;
            } catch (const models::error::AwsError& error) {
                EXPECT_EQ(error.code, "InsufficientStorage");
                EXPECT_EQ(error.status, 507);
            }
        }
    }
}

TEST(S3LimitsCheck, ZeroAndUnloadableMetadataAreRefused) {
    struct Case {
        S3Limits limits;
        const char* message;
    };
    // The fields not named keep their defaults, which the last check shows to be accepted, so the
    // named field alone causes the refusal.
    const Case cases[] = {
        {{.max_buckets = 0}, "S3 quotas must all be positive"},
        {{.max_stored_bytes = 0}, "S3 quotas must all be positive"},
        {{.max_metadata_bytes = 268435457}, "S3 max_metadata_bytes cannot exceed 268435456"},
    };
    for (const auto& c : cases) {
        try {
            check_limits(c.limits);
            ADD_FAILURE() << c.message;
        } catch (const models::error::AwsError& error) {
            EXPECT_EQ(error.code, "InvalidArgument");
            EXPECT_EQ(error.message, c.message);
        }
    }
    EXPECT_NO_THROW(check_limits(S3Limits{}));
}

}  // namespace
}  // namespace quoravin::services::s3::quota
