/*
 * Checks the ARN builders against literal text in the "aws" partition, then runs one table of ARNs
 * through the prefix reader and the three predicates, so that each row fixes how all four answer
 * the same text.
 */
#include "models/s3/arns.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::s3 {
namespace {

TEST(S3Arns, NamesBucketsObjectsAndDirectoryBuckets) {
    EXPECT_EQ(bucket_arn("demo"), "arn:aws:s3:::demo");
    EXPECT_EQ(object_arn("demo", "a/b c"), "arn:aws:s3:::demo/a/b c");
    // An empty key keeps its slash, so the result differs from the ARN of the bucket itself.
    EXPECT_EQ(object_arn("demo", ""), "arn:aws:s3:::demo/");
    EXPECT_EQ(bucket_arn_prefix(), "arn:aws:s3:::");
    EXPECT_EQ(directory_bucket_arn("us-east-1", "123456789012", "d--use1-az4--x-s3"),
              "arn:aws:s3express:us-east-1:123456789012:bucket/d--use1-az4--x-s3");
}

TEST(S3Arns, TellsTheKindsOfArnApart) {
    using Path = std::optional<std::string_view>;
    // A path of nullopt means that the prefix is absent, while "" means that the ARN ends right
    // after it. "arn:aws:s3::" is one colon short of the prefix yet still has an empty region and
    // account.
    struct Case {
        std::string_view arn;
        Path path;
        bool directory, outposts, multi_region;
    };
    // A bucket ARN names no region either: the callers ask only of access points' ARNs.
    const Case cases[] = {
        {"arn:aws:s3:::demo", "demo", false, false, true},
        {"arn:aws:s3:::demo/k/x", "demo/k/x", false, false, true},
        {"arn:aws:s3:::", "", false, false, true},
        {"arn:aws:s3::123456789012:accesspoint/m.mrap", std::nullopt, false, false, true},
        {"arn:aws:s3::", std::nullopt, false, false, true},
        {"arn:aws:s3:us-east-1:123456789012:accesspoint/ap", std::nullopt, false, false, false},
        {"arn:aws:s3express:us-east-1:1:bucket/d", std::nullopt, true, false, false},
        {"arn:aws:s3-outposts:us-east-1:1:outpost/op", std::nullopt, false, true, false},
        {"arn:aws:s3:", std::nullopt, false, false, false},
        {"arn:aws-cn:s3:::demo", std::nullopt, false, false, false},
        {"arn:aws:s3tables:us-east-1:1:bucket/t", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bucket_arn_path(c.arn), c.path) << c.arn;
        EXPECT_EQ(directory_arn(c.arn), c.directory) << c.arn;
        EXPECT_EQ(outposts_arn(c.arn), c.outposts) << c.arn;
        EXPECT_EQ(multi_region_arn(c.arn), c.multi_region) << c.arn;
    }
}

}  // namespace
}  // namespace quoravin::models::s3
