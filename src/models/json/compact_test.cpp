/*
 * Checks the compact writer and its measure against nlohmann's dump(), which serves as the
 * expected result instead of hand-written text. One test covers values that can be dumped, the
 * other strings that are not UTF-8, where all three functions have to throw the same type of
 * exception as dump().
 */
#include "models/json/compact.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quoravin::models::json {
namespace {

using nlohmann::json;

TEST(JsonCompact, TextAndLengthAreTheCompactDump) {
    // Holds the 32 control characters, NUL among them, so it is built one by one: a literal
    // converted from a C string would end at the NUL.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    // Covers empty containers, the limits of the integers, a negative zero, a NaN (which dump()
    // writes as null), a long plain run before an escape, and characters of two, three and four
    // bytes.
    const std::vector<json> cases = {
        json(),
        json::object(),
        json::array(),
        true,
        false,
        0,
        -17,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(),
        0.1,
        -0.0,
        1e300,
        std::numeric_limits<double>::quiet_NaN(),
        "",
        controls + "\x7f/\"\\",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        std::string(200'000, 'a') + "\n",
        json::array({json::array(), json::object(), 1, "two", json::array({3.5, nullptr})}),
        // Keys escaped and in their order, values of every kind, nested.
        json{{"z", 1},
             {"a\tb", json::array({"x"})},
             {"", json::object({{"q\"", json::object()}})},
             {"\xc3\xa9", false}},
    };
    for (const auto& value : cases) {
        const auto expected = value.dump();
        EXPECT_EQ(compact_text(value), expected) << expected;
        EXPECT_EQ(compact_length(value), expected.size()) << expected;
        // Starts with text already in place, to show that the function appends and does not
        // overwrite.
        std::string out = "before";
        append_compact(out, value);
        EXPECT_EQ(out, "before" + expected);
    }
}

TEST(JsonCompact, RefusesWhatTheDumpRefuses) {
    // In turn: a byte that UTF-8 never uses, a sequence cut short, an encoded surrogate and an
    // overlong form, placed at the top, in a member, as a key and in an array.
    const std::vector<json> cases = {
        "\xff",
        json{{"ok", "fine"}, {"bad", "a\xc3"}},
        json{{"\xed\xa0\x80", 1}},  // a surrogate as a key
        json::array({1, "\xc0\xaf"}),
    };
    for (const auto& value : cases) {
        EXPECT_THROW(value.dump(), json::type_error);
        EXPECT_THROW(compact_text(value), json::type_error);
        EXPECT_THROW(compact_length(value), json::type_error);
    }
}

}  // namespace
}  // namespace quoravin::models::json
