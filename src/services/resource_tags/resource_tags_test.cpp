/*
 * Tests validated_tags() with a table of accepted and refused lists, then checks the map it
 * returns. The rows cover the length limits, the reserved prefix, the count of distinct keys and
 * which error wins when two apply.
 */
#include "services/resource_tags/resource_tags.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::resource_tags {
namespace {

using models::tag::Tag;

// Repeats a whole string, which the std::string fill constructor cannot do for a character of two
// bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::vector<Tag> numbered(std::size_t count) {
    std::vector<Tag> tags;
    for (std::size_t i = 0; i < count; ++i) tags.push_back({"k" + std::to_string(i), "v"});
    return tags;
}

TEST(ValidatedTags, AppliesTheLimitsInOrder) {
    const std::string invalid = "Invalid tag key or value";
    const std::string too_many = "At most 50 tags are supported per resource";
    // Breaks two rules at once, an empty key and more than 50 keys; the tag error must win.
    auto many_with_empty_third = numbered(60);
    many_with_empty_third[2].key = "";
    // The keys run from k0 to k50. Replacing the last with a second k7 leaves 50 distinct keys,
    // which is still allowed.
    auto fifty_one_sharing_a_key = numbered(51);
    fifty_one_sharing_a_key[50] = {"k7", "later"};

    struct Case {
        const char* name;
        std::vector<Tag> tags;
        std::string error;  // empty: accepted
    };
    // The 128 two-byte characters take 256 bytes, so accepting them shows that length is counted
    // in characters.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"128 two-byte characters", {{repeat("\xc3\xa9", 128), "v"}}, ""},
        {"129 characters", {{repeat("\xc3\xa9", 129), "v"}}, invalid},
        {"value of 256 characters", {{"k", repeat("x", 256)}}, ""},
        {"value of 257 characters", {{"k", repeat("x", 257)}}, invalid},
        {"empty value", {{"k", ""}}, ""},
        {"empty key", {{"", "v"}}, invalid},
        {"AWS: prefix", {{"AWS:Name", "v"}}, invalid},
        {"Aws: prefix", {{"Aws:x", "v"}}, invalid},
        {"aws inside the key", {{"awsname", "v"}, {"my-aws:x", "v"}}, ""},
        {"50 keys", numbered(50), ""},
        {"51 tags, two sharing a key", fifty_one_sharing_a_key, ""},
        {"51 keys", numbered(51), too_many},
        {"a bad tag before the count", many_with_empty_third, invalid},
    };
    for (const auto& c : cases) {
        try {
            auto map = validated_tags(c.tags);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.error, "") << c.name;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, c.error) << c.name;
            EXPECT_EQ(error.code, "ValidationException") << c.name;
            EXPECT_EQ(error.status, 400) << c.name;
        }
    }
}

TEST(ValidatedTags, KeysTheTagsWithTheLaterValueWinning) {
    auto map = validated_tags({{"b", "1"}, {"a", "2"}, {"b", "3"}});
    EXPECT_EQ(map, (TagMap{{"a", "2"}, {"b", "3"}}));
}

}  // namespace
}  // namespace quoravin::services::resource_tags
