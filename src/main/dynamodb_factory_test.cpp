#include "main/dynamodb_factory.hpp"

#include <gtest/gtest.h>

namespace quoravin {
namespace {

TEST(DynamoDbLimits, BytesDefaultToAQuarterOfMemoryAndTheSectionOverridesBoth) {
    models::config::DynamoDbConfig section;
    auto limits = dynamodb_limits(section, 64ULL << 30);
    EXPECT_EQ(limits.max_bytes, 16ULL << 30);
    EXPECT_EQ(limits.max_tables, 2500u);
    EXPECT_EQ(limits.item_size, models::dynamodb::DynamoDbLimits{}.item_size);

    section.max_bytes = 1 << 20;
    section.max_tables = 3;
    limits = dynamodb_limits(section, 64ULL << 30);
    EXPECT_EQ(limits.max_bytes, 1u << 20);
    EXPECT_EQ(limits.max_tables, 3u);
}

}  // namespace
}  // namespace quoravin
