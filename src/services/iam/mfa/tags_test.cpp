/*
 * Exercises the tag helpers shared by MFA devices and server certificates: merging, removing,
 * sorting and checking key lists. Stored lists are built as JSON in the shape the catalog keeps,
 * while added tags are passed as plain values. Refusals are captured with `error_of`, so that code
 * and message can be compared. The cases centre on the limit of fifty, byte-wise key order and
 * exact key matching.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support/error_of.hpp"
#include "services/iam/mfa/mfa.hpp"

namespace quoravin::services::iam::mfa {
namespace {

using nlohmann::json;
using test_support::error_of;

json stored_tags(std::initializer_list<std::pair<const char*, const char*>> tags) {
    json out = json::array();
    for (const auto& [key, value] : tags) out.push_back({{"key", key}, {"value", value}});
    return out;
}

TEST(MfaTags, MergeReplacesByExactKeyAndOrdersByteWise) {
    // Keys are case-sensitive: the added "b" replaces the stored "b" and leaves "B" alone. "B"
    // then leads, as upper-case letters have lower byte values.
    const auto merged = merge_tags(stored_tags({{"b", "1"}, {"B", "2"}}),
                                   {{"a", "x"}, {"b", "new"}, {"ab", ""}});
    const std::vector<Tag> expected{{"B", "2"}, {"a", "x"}, {"ab", ""}, {"b", "new"}};
    EXPECT_EQ(merged, expected);
    // A stored value that does not read as a tag list counts as none.
    for (const json& current : {json(), json("text"), json::array({1}), json::array({{{"key", 1}}})}) {
        EXPECT_EQ(merge_tags(current, {{"k", "v"}}), (std::vector<Tag>{{"k", "v"}}))
            << current.dump();
    }
}

TEST(MfaTags, MergeRefusesPastFiftyTags) {
    json held = json::array();
    for (int i = 0; i < 50; ++i) held.push_back({{"key", "k" + std::to_string(i)}, {"value", ""}});
    // The limit applies to the merged result: changing k7 among fifty tags still gives fifty,
    // while a new key would make fifty-one.
    EXPECT_EQ(merge_tags(held, {{"k7", "changed"}}).size(), 50u);
    const auto error = error_of([&] { merge_tags(held, {{"extra", ""}}); });
    EXPECT_EQ(error.code, "InvalidInput");
    EXPECT_EQ(error.message, "Invalid IAM tags");
}

TEST(MfaTags, RemoveKeepsStoredOrderAndIgnoresUnknownKeys) {
    // "Z" does not match the stored "z", and the remaining tags stay in stored order, unsorted.
    const auto left = remove_tags(stored_tags({{"z", "1"}, {"a", "2"}, {"m", "3"}}), {"a", "nope", "Z"});
    EXPECT_EQ(left, (std::vector<Tag>{{"z", "1"}, {"m", "3"}}));
    EXPECT_TRUE(remove_tags(json(), {"a"}).empty());
}

TEST(MfaTags, SortIsStableAndPrefixFirst) {
    // The two "ab" tags keep their input order, 1 before 3, which an unstable sort would not
    // guarantee.
    EXPECT_EQ(sorted_tags({{"ab", "1"}, {"a", "2"}, {"ab", "3"}}),
              (std::vector<Tag>{{"a", "2"}, {"ab", "1"}, {"ab", "3"}}));
}

TEST(MfaTags, KeyListChecks) {
    std::vector<std::string> fifty_one;
    for (int i = 0; i < 51; ++i) fifty_one.push_back("k" + std::to_string(i));
    // Dropping the last key leaves exactly fifty, the largest list accepted.
    const std::vector<std::string> fifty(fifty_one.begin(), fifty_one.end() - 1);
    EXPECT_NO_THROW(validate_tag_keys(fifty));
    struct Case {
        std::vector<std::string> keys;
        const char* message;
    };
    // The first two lists fail on their count; the others have a valid count and fail on the keys
    // themselves: empty, repeated, 129 characters long, or holding a tab.
    const std::vector<Case> cases = {
        {{}, "TagKeys requires one to fifty keys"},
        {fifty_one, "TagKeys requires one to fifty keys"},
        {{""}, "Invalid IAM tags"},
        {{"a", "a"}, "Invalid IAM tags"},
        {{std::string(129, 'k')}, "Invalid IAM tags"},
        {{"tab\there"}, "Invalid IAM tags"},
    };
    for (const auto& c : cases) {
        const auto error = error_of([&] { validate_tag_keys(c.keys); });
        EXPECT_EQ(error.code, "InvalidInput");
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, 400);
    }
}

}  // namespace
}  // namespace quoravin::services::iam::mfa
