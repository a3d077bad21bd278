/*
 * Checks which paths JsonPath::parse accepts, the exact message for those it refuses, and how
 * write_at uses the resulting steps. The parser tests run tables of paths; the writer tests mostly
 * parse a path, write at its steps and compare the whole document or the whole error text. Both
 * error helpers hand failure_text a marker, "(parsed)" or "(written)", which equals none of the
 * expected messages.
 */
#include "services/json_path/json_path.hpp"

#include <gtest/gtest.h>

#include "test_support/failure_text.hpp"

namespace quoravin::services::json_path {
namespace {

using nlohmann::json;

std::string parse_error(std::string_view path) {
    return test_support::failure_text<Error>([&] { JsonPath::parse(path); }, "(parsed)");
}

TEST(JsonPath, ParsesSteps) {
    using namespace std::string_literals;
    // The rows pin the lenient corners of the grammar. After a dot, a key runs to the next "." or
    // "[", so "a b]*" is one name. A quoted key is taken as written, so the doubled quote in
    // "it''s" stays doubled. An index may carry a "+" or leading zeros: "+2" is 2 and "007" is 7.
    const struct {
        std::string_view path;
        std::vector<Step> steps;
        bool context;
    } cases[] = {
        {"$", {}, false},
        {"$$", {}, true},
        {"$.a.b", {"a"s, "b"s}, false},
        {"$.a[0]", {"a"s, std::uint64_t{0}}, false},
        {"$['a.b'][+2]", {"a.b"s, std::uint64_t{2}}, false},
        {"$['']", {""s}, false},
        {"$$.Execution.Id", {"Execution"s, "Id"s}, true},
        {"$.*", {"*"s}, false},
        {"$.a b]*", {"a b]*"s}, false},
        {"$['it''s'][007]", {"it''s"s, std::uint64_t{7}}, false},
        {"$[18446744073709551615]", {std::uint64_t{UINT64_MAX}}, false},
    };
    for (const auto& c : cases) {
        const JsonPath path = JsonPath::parse(c.path);
        EXPECT_EQ(path.source, c.path);
        EXPECT_EQ(path.steps, c.steps) << c.path;
        EXPECT_EQ(path.context, c.context) << c.path;
    }
}

TEST(JsonPath, RefusesMalformedPaths) {
    // The index 18446744073709551616 is one above the largest 64-bit value, which the accepting
    // table parses. An unexpected tail is quoted up to the end of the path: "$.a]b[0]x.y" reads
    // the key "a]b" and the index 0, then reports "x.y".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a.b", "'a.b' is not a JSONPath"},
        {"", "'' is not a JSONPath"},
        {" $", "' $' is not a JSONPath"},
        {"$..a", "invalid JSONPath '$..a': empty key"},
        {"$.a.", "invalid JSONPath '$.a.': empty key"},
        {"$.", "invalid JSONPath '$.': empty key"},
        {"$.[0]", "invalid JSONPath '$.[0]': empty key"},
        {"$[0", "invalid JSONPath '$[0': unclosed '['"},
        {"$.a[", "invalid JSONPath '$.a[': unclosed '['"},
        {"$[]", "invalid JSONPath '$[]': bad index ''"},
        {"$[-1]", "invalid JSONPath '$[-1]': bad index '-1'"},
        {"$[*]", "invalid JSONPath '$[*]': bad index '*'"},
        {"$[+]", "invalid JSONPath '$[+]': bad index '+'"},
        {"$[ 1]", "invalid JSONPath '$[ 1]': bad index ' 1'"},
        {"$[\"a\"]", "invalid JSONPath '$[\"a\"]': bad index '\"a\"'"},
        {"$[18446744073709551616]",
         "invalid JSONPath '$[18446744073709551616]': bad index '18446744073709551616'"},
        // The bracket ends at its first "]".
        {"$[']']", "invalid JSONPath '$[']']': bad index '''"},
        {"$a", "invalid JSONPath '$a': unexpected 'a'"},
        {"$.a]b[0]x.y", "invalid JSONPath '$.a]b[0]x.y': unexpected 'x.y'"},
        {"$$$", "invalid JSONPath '$$$': unexpected '$'"},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(parse_error(path), message) << path;
}

// The value 7 is arbitrary, since these calls are expected to fail before it is placed.
std::string write_error(const json& target, const std::vector<Step>& steps) {
    return test_support::failure_text<Error>([&] { write_at(target, steps, 7); }, "(written)");
}

TEST(WriteAt, PlacesValuesAndCreatesObjects) {
    const std::vector<Step> a_b = JsonPath::parse("$.a.b").steps;
    const json target = {{"c", 1}};
    EXPECT_EQ(write_at(target, a_b, 7), json::parse(R"({"a":{"b":7},"c":1})"));
    EXPECT_EQ(target, json::parse(R"({"c":1})"));  // the target is left alone
    // A null target counts as an empty object, and so does the null member "a" in the next check,
    // while its sibling "z" is kept.
    EXPECT_EQ(write_at(nullptr, a_b, 7), json::parse(R"({"a":{"b":7}})"));
    EXPECT_EQ(write_at(json::parse(R"({"a":null,"z":[1]})"), a_b, 7),
              json::parse(R"({"a":{"b":7},"z":[1]})"));
    EXPECT_EQ(write_at(json::parse(R"({"a":{"b":1,"d":2}})"), a_b, json::array({1})),
              json::parse(R"({"a":{"b":[1],"d":2}})"));
    // With no steps the value replaces the whole document.
    EXPECT_EQ(write_at(target, {}, 7), json(7));
    EXPECT_EQ(write_at(target, JsonPath::parse("$['']").steps, "e"),
              json::parse(R"({"":"e","c":1})"));
}

TEST(WriteAt, RefusesIndexesAndNonObjects) {
    EXPECT_EQ(write_error(json::parse(R"({"a":1})"), JsonPath::parse("$.a.b").steps),
              "cannot add field 'b' to 1");
    EXPECT_EQ(write_error(json::parse(R"({"a":[1,"x"]})"), JsonPath::parse("$.a.b").steps),
              "cannot add field 'b' to [1,\"x\"]");
    EXPECT_EQ(write_error("text", JsonPath::parse("$.a").steps),
              "cannot add field 'a' to \"text\"");
    EXPECT_EQ(write_error(json::object(), JsonPath::parse("$[0]").steps),
              "cannot write into an array index");
    // The members "a" and "b" are missing here, which alone would be no error; the index after
    // them is what refuses the write.
    EXPECT_EQ(write_error(json::object(), JsonPath::parse("$.a.b[3]").steps),
              "cannot write into an array index");
}

// Guards against work that nests once per step: 100000 levels of recursion could exhaust the
// stack, so the check also descends with a loop and a pointer.
TEST(WriteAt, HandlesVeryDeepPaths) {
    std::string path = "$";
    for (int i = 0; i < 100000; ++i) path += ".a";
    const JsonPath parsed = JsonPath::parse(path);
    const json written = write_at(nullptr, parsed.steps, 1);
    const json* here = &written;
    for (int i = 0; i < 100000; ++i) here = &here->at("a");
    EXPECT_EQ(*here, 1);
}

}  // namespace
}  // namespace quoravin::services::json_path
