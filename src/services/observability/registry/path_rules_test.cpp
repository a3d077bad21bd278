/*
 * Tests path matching on a small rule table: each case splits a path, then asks both match and
 * find, which must agree on the rule's name. Later tests cover reading values by placeholder name
 * and matching single patterns without a table.
 */
#include "services/observability/registry/path_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::services::observability::registry::paths {
namespace {

// Order matters for the last two rules: both fit POST things/t-1, and First must win because it
// stands earlier.
constexpr Rule rules[] = {
    {"GET", "things", "ListThings"},
    {"GET", "things/{Id}", "GetThing"},
    {"PUT", "things/{Id}/parts/{Part}", "PutPart"},
    {"GET", "things/{Id}/deep/{more*}", "Deep"},
    {"*", "things/{Id}/odd", "AnyMethod"},
    {"POST", "things/{Id}", "First"},
    {"POST", "things/{Other}", "Second"},
};

TEST(PathRules, MatchesPlaceholdersTailsAndAnyMethod) {
    const struct {
        std::string method;
        std::string path;
        std::optional<std::string> name;
        // Outer slashes are trimmed, so things// still lists. An inner double slash is kept:
        // things//x has three segments, one more than GetThing allows. The Deep cases expect only
        // Id, since a tail records no value.
        std::vector<std::pair<std::string, std::string>> values;
    } cases[] = {
        {"GET", "things", "ListThings", {}},
        {"GET", "/things/t-1/", "GetThing", {{"Id", "t-1"}}},
        {"GET", "things//", "ListThings", {}},
        {"GET", "things//x", std::nullopt, {}},
        {"PUT", "things/t-1/parts/p-2", "PutPart", {{"Id", "t-1"}, {"Part", "p-2"}}},
        {"PUT", "things/t-1/parts", std::nullopt, {}},
        {"PUT", "things/t-1/parts/p-2/more", std::nullopt, {}},
        {"GET", "things/t-1/deep", "Deep", {{"Id", "t-1"}}},
        {"GET", "things/t-1/deep/a/b/c", "Deep", {{"Id", "t-1"}}},
        {"PUT", "things/t-1/deep", std::nullopt, {}},
        {"PATCH", "things/t-1/odd", "AnyMethod", {{"Id", "t-1"}}},
        {"GET", "things/t-1/odd/more", std::nullopt, {}},
        {"POST", "things/t-1", "First", {{"Id", "t-1"}}},
        {"GET", "", std::nullopt, {}},
        {"DELETE", "things", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto segments = split(c.path);
        const auto found = match(rules, c.method, segments);
        ASSERT_EQ(found.has_value(), c.name.has_value());
        EXPECT_EQ(find(rules, c.method, segments), c.name);
        if (!found) continue;
        EXPECT_EQ(found->name(), *c.name);
        // Copies the views into strings so the pairs have the same type as the expected ones;
        // their order is that of the placeholders in the pattern.
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& [name, value] : found->values) values.emplace_back(name, value);
        EXPECT_EQ(values, c.values);
    }
}

TEST(PathRules, NamedValuesAreReadByName) {
    const auto segments = split("things/t-1/parts/p-2");
    const auto found = match(rules, "PUT", segments);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at("Part"), "p-2");
    EXPECT_EQ(found->value("Id"), std::optional<std::string_view>("t-1"));
    EXPECT_EQ(found->value("Nope"), std::nullopt);
    // For an unknown placeholder value() answers with nothing while at() throws, so at() suits
    // only names the matched rule is known to contain.
    EXPECT_THROW((void)found->at("Nope"), std::out_of_range);
}

TEST(PathRules, PatternsOfOneSegmentPlaceholderStillMatchAsBefore) {
    EXPECT_TRUE(matches(split("tags/arn"), "tags/{x}"));
    EXPECT_FALSE(matches(split("tags"), "tags/{x}"));
    EXPECT_FALSE(matches(split("tags/a/b"), "tags/{x}"));
    // A placeholder takes an empty segment too: a//b splits into a, an empty segment and b.
    EXPECT_TRUE(matches(split("a//b"), "a/{x}/b"));
    EXPECT_TRUE(matches(split("a/b/c"), "a/{rest*}"));
    EXPECT_TRUE(matches(split("a"), "a/{rest*}"));
    EXPECT_FALSE(matches(split("b"), "a/{rest*}"));
}

}  // namespace
}  // namespace quoravin::services::observability::registry::paths
