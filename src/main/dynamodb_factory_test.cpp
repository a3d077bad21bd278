/*
 * Tests the pure functions that turn the DynamoDB section into table limits and a sweep period, so
 * no service is built and no host memory is read.
 */
#include "main/dynamodb_factory.hpp"

#include <gtest/gtest.h>

#include "models/failure.hpp"

namespace quoravin {
namespace {

TEST(DynamoDbLimits, BytesDefaultToAQuarterOfMemoryAndTheSectionOverridesBoth) {
    models::config::DynamoDbConfig section;
    // Memory is passed in, so the result is the same on every host: 64 GiB / 4 = 16 GiB.
    auto limits = dynamodb_limits(section, 64ULL << 30);
    EXPECT_EQ(limits.max_bytes, 16ULL << 30);
    EXPECT_EQ(limits.max_tables, 2500u);
    // No setting reaches the item size; it must stay at the default of the limits type.
    EXPECT_EQ(limits.item_size, models::dynamodb::DynamoDbLimits{}.item_size);

    section.max_bytes = 1 << 20;
    section.max_tables = 3;
    limits = dynamodb_limits(section, 64ULL << 30);
    EXPECT_EQ(limits.max_bytes, 1u << 20);
    EXPECT_EQ(limits.max_tables, 3u);
}

TEST(DynamoDbLimits, TheSweepPeriodIsOneSecondToOneHour) {
    models::config::DynamoDbConfig section;
    EXPECT_EQ(ttl_sweep_interval(section), std::chrono::seconds(30));
    for (const std::uint64_t good : {1u, 3600u}) {
        section.ttl_sweep_seconds = good;
        EXPECT_EQ(ttl_sweep_interval(section), std::chrono::seconds(good));
    }
    // The nearest values outside each end of the range, since both ends are themselves accepted.
    for (const std::uint64_t bad : {0u, 3601u}) {
        section.ttl_sweep_seconds = bad;
        try {
            ttl_sweep_interval(section);
            ADD_FAILURE() << bad;
        } catch (const Failure& failure) {
            EXPECT_STREQ(failure.what(),
                         "dynamodb.ttl_sweep_seconds must be a whole number from 1 to 3600");
        }
    }
}

}  // namespace
}  // namespace quoravin
