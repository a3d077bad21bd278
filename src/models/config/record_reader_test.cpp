/*
 * Pins the exact text of the helpers that render floats, JSON values and name lists; no cursor or
 * reader is built here.
 */
#include "models/config/record_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravin::models::config {
namespace {

TEST(RecordReader, FloatText) {
    // The cases sit on both sides of each switch in notation: 1e15 and 1e-5 are written out, 1e16
    // and 1e-6 take an exponent.
    const std::pair<double, std::string> cases[] = {
        {1.5, "1.5"},          {2.0, "2.0"},
        {-0.0, "-0.0"},        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},        {1e300, "1e300"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {0.0001, "0.0001"},    {1e-5, "0.00001"},
        {1e-6, "1e-6"},        {-1.25e-7, "-1.25e-7"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << text;
}

TEST(RecordReader, DescribeAndLists) {
    EXPECT_EQ(describe(nlohmann::json("a\"b\n\x01")), "string \"a\\\"b\\n\\u{1}\"");
    // U+0085 is two bytes in UTF-8, so this passes only if escaping looks at decoded characters
    // rather than bytes.
    EXPECT_EQ(describe(nlohmann::json("a\u0085")), "string \"a\\u{85}\"");
    EXPECT_EQ(describe(nlohmann::json(-3)), "integer `-3`");
    EXPECT_EQ(describe(nlohmann::json(nullptr)), "null");
    EXPECT_EQ(describe(nlohmann::json::object()), "map");
    EXPECT_EQ(expected_list({"a"}), "`a`");
    EXPECT_EQ(expected_list({"a", "b"}), "`a` or `b`");
    EXPECT_EQ(expected_list({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace quoravin::models::config
