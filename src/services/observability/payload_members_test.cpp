/*
 * Runs one table of JSON texts through top_level_strings, always asking for a and b, and compares
 * the whole result. An outer nullopt means the text was refused; a nullopt inside Found means the
 * object was read but that member is absent or not a string.
 */
#include "services/observability/payload_members.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::observability {
namespace {

using Found = std::vector<std::optional<std::string>>;

TEST(PayloadMembers, TopLevelStringsOnlyAndNothingForWhatIsNotAnObject) {
    constexpr std::string_view names[] = {"a", "b"};
    struct Case {
        std::string text;
        std::optional<Found> found;
    };
    // The second case hides brackets and an escaped quote inside strings, which would upset a
    // plain bracket count. Its nested a must not be reported.
    const Case cases[] = {
        {R"({"a":"x","b":"y"})", Found{"x", "y"}},
        {R"({"b":"y","c":{"a":"deep","s":"}{\"]"},"d":[{"a":1},"]"]})", Found{std::nullopt, "y"}},
        {R"({ "a" : "\u00e9\n" , "b" : 12 })", Found{"\u00e9\n", std::nullopt}},
        {R"({"a":"first","a":"last","b":null})", Found{"last", std::nullopt}},
        {R"({"a":"x","a":[1]})", Found{std::nullopt, std::nullopt}},
        {R"({"\u0061":"escaped name"})", Found{"escaped name", std::nullopt}},
        {"{}", Found{std::nullopt, std::nullopt}},
        {R"(["a","x"])", std::nullopt},
        {R"({"a":"x")", std::nullopt},
        {R"({"a":"x"} tail)", std::nullopt},
        {R"({"a":"unterminated})", std::nullopt},
        {R"({"a":{"b":"x")", std::nullopt},
        {R"({"a" "x"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(top_level_strings(c.text, names), c.found) << c.text;
    }
}

}  // namespace
}  // namespace quoravin::services::observability
