#include "models/json/nesting.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

#include "models/json/reader.hpp"

namespace quoravin::models::json {
namespace {

using nlohmann::json;

// `depth` arrays around `inner`, one inside another, built without recursion.
json nested(std::size_t depth, json inner = json::array()) {
    json value = std::move(inner);
    for (std::size_t i = 0; i < depth; ++i) {
        json outer = json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

TEST(JsonNesting, CountsTheDeepestPartWhereverItSits) {
    const struct {
        const char* text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {R"("x")", 0},
        {"[]", 1},
        {"{}", 1},
        {"[1,2]", 1},
        {R"({"a":[{}]})", 3},
        // The deepest part after shallower siblings, and before them.
        {R"([1,{"a":2},[[3]],[]])", 3},
        {R"([[[[]]],1,[2]])", 4},
        {R"({"a":{"b":{"c":[]}},"d":[[]]})", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nesting(parse(c.text), unbounded), c.depth) << c.text;
    }
}

TEST(JsonNesting, TheReadableDepthIsWhatTheReaderAccepts) {
    const std::size_t depth = readable_depth();
    const std::string deepest = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(nesting(parse(deepest), unbounded), depth);
    EXPECT_THROW(parse("[" + deepest + "]"), SyntaxError);
}

TEST(JsonNesting, AMillionLevelsAreCountedOrCutShortWithoutRecursion) {
    // Deep enough that a recursive count would run out of any thread's stack.
    const json deep = nested(1'000'000, json{{"k", nested(3)}});
    EXPECT_EQ(nesting(deep, unbounded), 1'000'005u);  // the arrays, the object, nested(3)
    EXPECT_EQ(nesting(deep, 127), 128u);
    EXPECT_EQ(nesting(json{{"a", 1}, {"b", nested(200)}}, 127), 128u);
    EXPECT_EQ(nesting(nested(126), 127), 127u);
}

}  // namespace
}  // namespace quoravin::models::json
