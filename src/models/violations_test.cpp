/*
 * Pins the exact wording of each constraint sentence and of the joined error, since both are
 * compared as whole strings. The first test calls the single checks at and around their bounds;
 * the second builds lists of different sizes and follows them through error and reject.
 */
#include "models/violations.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::violations {
namespace {

TEST(Violations, RuleSentences) {
    EXPECT_EQ(length("ab", "tableName", 3, 255),
              Violations{"Value 'ab' at 'tableName' failed to satisfy constraint: Member must have "
                         "length greater than or equal to 3"});
    // Bounds that contradict each other make both rules apply to a single value.
    EXPECT_EQ(length("ab", "x", 3, 1).size(), 2u);
    // 255 three-byte characters are 255 characters.
    std::string wide;
    for (int i = 0; i < 255; ++i) wide += "\xe2\x82\xac";
    EXPECT_TRUE(length(wide, "x", 3, 255).empty());
    // One more character makes 256 in 766 bytes; exactly one violation shows that only the maximum
    // is broken.
    EXPECT_EQ(length(wide + "a", "x", 3, 255).size(), 1u);
    // Differs from an allowed value in case alone, and the list in the message keeps the order
    // given.
    EXPECT_EQ(enumerated("enable", "m", {"ENABLE", "DISABLE"}),
              Violations{"Value 'enable' at 'm' failed to satisfy constraint: Member must satisfy "
                         "enum value set: [ENABLE, DISABLE]"});
    EXPECT_TRUE(enumerated("DISABLE", "m", {"ENABLE", "DISABLE"}).empty());
    EXPECT_EQ(at_most(101, "limit", 100),
              Violations{"Value '101' at 'limit' failed to satisfy constraint: Member must have "
                         "value less than or equal to 100"});
    // The bound itself is allowed.
    EXPECT_TRUE(at_most(100, "limit", 100).empty());
    EXPECT_EQ(at_least(-1, "limit", 1),
              Violations{"Value '-1' at 'limit' failed to satisfy constraint: Member must have "
                         "value greater than or equal to 1"});
    EXPECT_EQ(null("tableName"),
              "Value null at 'tableName' failed to satisfy constraint: Member must not be null");
    EXPECT_EQ(
        unshown("tags", "Map keys must satisfy constraint: [x]"),
        "Value at 'tags' failed to satisfy constraint: Map keys must satisfy constraint: [x]");
    // An empty constraint also drops the ": " before it.
    EXPECT_EQ(violation("a b", "name", ""), "Value 'a b' at 'name' failed to satisfy constraint");
}

TEST(Violations, CountsAtMostTen) {
    Violations list;
    // Eleven entries, one more than are reported, so the last case must leave out v11 and still
    // count 10.
    for (int i = 1; i <= 11; ++i) list.push_back("v" + std::to_string(i));
    const std::pair<std::size_t, std::string> cases[] = {
        {1, "1 validation error detected: v1"},
        {2, "2 validation errors detected: v1; v2"},
        {11, "10 validation errors detected: v1; v2; v3; v4; v5; v6; v7; v8; v9; v10"},
    };
    for (const auto& [count, message] : cases) {
        // Takes the first `count` entries; no count may exceed the eleven in the list.
        const Violations some(list.begin(), list.begin() + count);
        // The qualifier is needed: the variable being declared is itself named error and already
        // hides the function in its own initialiser.
        const AwsError error = violations::error(some);
        EXPECT_EQ(error.code, "ValidationException");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, message);
        EXPECT_THROW(reject(some), AwsError);
    }
    // An empty list means that nothing was broken, so reject must return normally.
    EXPECT_NO_THROW(reject({}));
}

}  // namespace
}  // namespace quoravin::models::violations
