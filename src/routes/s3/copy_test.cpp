/*
 * Pins how `copy_source` splits the copy source header into bucket, key and version, and which
 * headers it refuses.
 */
#include <gtest/gtest.h>

#include "routes/s3/objects.hpp"

namespace quoravin::routes::s3::objects {
namespace {

TEST(CopySourceHeader, NamesBucketKeyAndVersion) {
    struct Case {
        std::string header;
        std::string bucket, key;
        std::optional<std::string> version;
        bool with_query;
    };
    // In "b%2Fk%3Fx" the query is cut off before decoding and the bucket after it, so "%3F" stays
    // in the key while "%2F" separates. A "+" is no blank, the first "versionId" wins, and an ARN
    // is split at its first slash like any other text.
    const std::vector<Case> cases = {
        {"b/k", "b", "k", std::nullopt, false},
        {"/b/k", "b", "k", std::nullopt, false},
        {"///b/dir/k", "b", "dir/k", std::nullopt, false},
        {"b%2Fk%3Fx", "b", "k?x", std::nullopt, false},
        {"b/k+1", "b", "k+1", std::nullopt, false},
        {"b/k?", "b", "k", std::nullopt, false},
        {"b/k?versionId=v1&versionId=v2", "b", "k", "v1", true},
        {"arn:aws:s3:us-east-1:1:accesspoint/ap/object/k", "arn:aws:s3:us-east-1:1:accesspoint",
         "ap/object/k", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto source = copy_source(c.header);
        EXPECT_EQ(source.bucket, c.bucket) << c.header;
        EXPECT_EQ(source.key, c.key) << c.header;
        EXPECT_EQ(source.version, c.version) << c.header;
        EXPECT_EQ(source.with_query, c.with_query) << c.header;
    }
    for (const char* refused : {"bucket-only", "/b", "b/k?versionId=v&x=1", "b/k?acl"}) {
        try {
            copy_source(refused);
            // Reached only when nothing was thrown; without it an accepted header would pass
            // unnoticed.
            ADD_FAILURE() << refused;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, "Invalid copy source") << refused;
        }
    }
    EXPECT_THROW(copy_source("b/%FF"), AwsError);
}

}  // namespace
}  // namespace quoravin::routes::s3::objects
