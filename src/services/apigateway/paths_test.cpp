/*
 * Runs the path functions on small sets of texts, edge cases next to plain ones. Part checks go
 * through outcome_line, which turns a throw or a normal return into one line to compare; the other
 * functions are compared directly.
 */
#include "services/apigateway/paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::services::apigateway::resources {
namespace {

using test_support::outcome_line;

TEST(ApiGatewayPaths, PathParts) {
    // The part is a std::string, not a C string, so that the last entry can hold a null byte: its
    // given length of 3 keeps the "b" in the text.
    const struct {
        std::string part;
        bool accepted;
    } cases[] = {
        {"pets", true},
        {"release.1", true},
        {"-", true},
        {"a-b.c_d", true},
        {"{id}", true},
        {"{a_b}", true},
        {"{proxy+}", true},
        {"{9}", true},
        {"", false},
        {"a/b", false},
        {"{}", false},
        {"{+}", false},
        {"{a+b}", false},
        {"{a++}", false},
        {"a{b}", false},
        {"{a}b", false},
        {"{a-b}", false},
        {"a b", false},
        {"%41", false},
        {"\xc3\xa9", false},
        {"{", false},
        {"}", false},
        {"{id", false},
        {"+}", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_line([&] { validate_part(c.part); },
                               {.passed = "ok", .code = "BadRequestException", .status = 400}),
                  c.accepted ? "ok" : "BadRequestException: Invalid pathPart")
            << c.part;
    }
}

TEST(ApiGatewayPaths, VariableAndGreedyParts) {
    EXPECT_TRUE(is_variable("{id}"));
    EXPECT_TRUE(is_variable("{proxy+}"));
    EXPECT_FALSE(is_variable("id"));
    EXPECT_FALSE(is_variable(""));
    EXPECT_TRUE(is_greedy("{proxy+}"));
    EXPECT_FALSE(is_greedy("{proxy}"));
    EXPECT_FALSE(is_greedy("}"));
    EXPECT_FALSE(is_greedy(""));
}

TEST(ApiGatewayPaths, ChildPathsAndSubtrees) {
    // The parent "/" is stripped to the empty text before the separator is added, so the result
    // starts with one slash, not two.
    EXPECT_EQ(child_path("/", "pets"), "/pets");
    EXPECT_EQ(child_path("/pets", "{petId}"), "/pets/{petId}");
    EXPECT_EQ(child_path("/pets//", "x"), "/pets/x");
    EXPECT_TRUE(within("/a", "/a"));
    EXPECT_TRUE(within("/a/b/{c}", "/a"));
    // Shares the prefix "/a", but the next character is "b", not "/".
    EXPECT_FALSE(within("/ab", "/a"));
    EXPECT_FALSE(within("/", "/a"));
}

}  // namespace
}  // namespace quoravin::services::apigateway::resources
