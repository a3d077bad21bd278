/*
 * Pins the reader's observable contract: exact error texts with line and column, the nesting
 * limit, number kinds, string decoding and repeated names. The JsonCursor tests drive a Cursor by
 * hand, in the order of calls that read_value also follows, and show where skipping a value words
 * its faults differently from reading it.
 */
#include "models/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "test_support/failure_text.hpp"

namespace quoravin::models::json {
namespace {

// The error text of reading `text`, or "no error" when it reads, so a row that unexpectedly
// succeeds shows up as a plain mismatch.
std::string error_of(std::string_view text, const ReadOptions& options = {}) {
    return test_support::failure_text<SyntaxError>([&] { parse(text, options); }, "no error");
}

TEST(JsonReader, MessagesAndPositions) {
    // Columns count bytes from 1, and a fault at a byte names that byte's column; at the end of
    // the text it is the number of bytes in the last line, hence column 0 after a newline. Invalid
    // UTF-8 is reported at the closing quote: the lone \xff sits in column 2 but the error says 3.
    // The last two rows show that arrays and objects share one depth count.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[trux]", "expected ident at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"[1,x]", "expected value at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e99999999999]", "number out of range at line 1 column 16"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at "
                      "line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        {"[\n\n", "EOF while parsing a list at line 3 column 0"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        {std::string(127, '[').append(1, '{'),
         "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(error_of(text), expected) << text;
    }
}

TEST(JsonReader, NestingJustBelowTheLimitReads) {
    // With the default max_depth of 128 the 128th opening fails, so 127 levels are the deepest
    // that read.
    std::string text = std::string(127, '[') + std::string(127, ']');
    EXPECT_NO_THROW(parse(text));
    ReadOptions shallow;
    // The same rule at a small size: two levels open and the third bracket, at column 3, is
    // refused.
    shallow.max_depth = 3;
    EXPECT_EQ(error_of("[[[]]]", shallow), "recursion limit exceeded at line 1 column 3");
}

// The bound counts every value a text could hold and nothing inside its strings.
TEST(JsonReader, ValuesAtMostBoundsTheValuesReadWithoutReading) {
    // The fourth row hides commas, brackets and an escaped quote in strings: outside them are two
    // commas and two openings, which with the root make 5, exactly the values there. The row of
    // empty arrays is the loose case, 7 for 4 values, since each empty array counts one element it
    // lacks.
    const struct {
        std::string_view text;
        std::size_t bound;
    } cases[] = {
        {R"(7)", 1},
        {R"([1,2,3])", 4},
        {R"({"a":1,"b":[true,null],"c":{}})", 7},
        {R"(["a,b","c\",d",{"[":"{"}])", 5},
        {R"([[],[],[]])", 7},
        {"", 1},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(values_at_most(row.text), row.bound) << row.text;
        // The empty text has a bound but is not JSON, so parse below would throw on it.
        if (row.text.empty()) continue;
        // Never fewer than the values the reader makes of it.
        std::size_t made = 0;
        // A std::function, since the lambda has to call itself by name; it counts a container as
        // one value and then each part of it.
        const std::function<void(const nlohmann::json&)> count = [&](const nlohmann::json& v) {
            ++made;
            if (v.is_structured())
                for (const auto& item : v) count(item);
        };
        count(parse(row.text));
        EXPECT_LE(made, row.bound) << row.text;
    }
}

// Integers stay exact up to the edges of the 64-bit types: 18446744073709551615 is unsigned and
// -9223372036854775808 signed, while one step beyond either becomes a double.
TEST(JsonReader, NumbersKeepTheirKind) {
    EXPECT_TRUE(parse("18446744073709551615").is_number_unsigned());
    EXPECT_EQ(parse("18446744073709551615").get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_TRUE(parse("-9223372036854775808").is_number_integer());
    EXPECT_EQ(parse("-9223372036854775808").get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(parse("-9223372036854775809").is_number_float());
    EXPECT_DOUBLE_EQ(parse("18446744073709551616").get<double>(), 18446744073709551616.0);
    // Minus zero is kept as a double because an integer would lose its sign.
    EXPECT_TRUE(parse("-0").is_number_float());
    EXPECT_TRUE(std::signbit(parse("-0").get<double>()));
    EXPECT_DOUBLE_EQ(parse("1.5").get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(parse("-2.5E+2").get<double>(), -250.0);
    // Underflow rounds to zero, whereas overflow such as 1e400 is an error. A zero mantissa stays
    // zero however large its exponent.
    EXPECT_EQ(parse("1e-400").get<double>(), 0.0);
    EXPECT_EQ(parse("0e99999999999").get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(parse("0.1").get<double>(), 0.1);
}

TEST(JsonReader, StringsAndMembers) {
    EXPECT_EQ(parse("\"\\ud83d\\ude00 \\u00e9\\n\\/\"").get<std::string>(),
              "\xF0\x9F\x98\x80 \xC3\xA9\n/");
    EXPECT_EQ(parse("\"caf\xC3\xA9 plain text long enough for words\"").get<std::string>(),
              "caf\xC3\xA9 plain text long enough for words");
    // The second b replaces the first, and dump shows the members in name order rather than in
    // that of the text.
    auto object = parse(R"({"b":1,"a":[true,false,null],"b":3})");
    EXPECT_EQ(object.dump(), R"({"a":[true,false,null],"b":3})");
    EXPECT_EQ(parse(" { } ").dump(), "{}");
}

TEST(JsonReader, RepeatedMembersAreNotedWhenAsked) {
    std::vector<std::string> repeated;
    ReadOptions options;
    options.repeated_members = &repeated;
    const auto value = parse(
        R"({"a":{"x/y":1,"x/y":2},"b":[{"n":1},{"m~":1,"m~":2,"m~":3}],"a":{"k":0,"k":1}})",
        options);
    // The same value as without noting; the last of a repeated member wins.
    EXPECT_EQ(value, parse(R"({"a":{"k":1},"b":[{"n":1},{"m~":3}]})"));
    // Pointers come in reading order, one per repetition: m~ occurs three times and is listed
    // twice. The second a is noted before the k repeated inside it, and /a/x~1y stays listed
    // although the value it was found in has been replaced.
    EXPECT_EQ(repeated,
              (std::vector<std::string>{"/a/x~1y", "/b/1/m~0", "/b/1/m~0", "/a", "/a/k"}));
    // The reader appends to the caller's vector and does not empty it, so a second use of the same
    // options needs this.
    repeated.clear();
    // Neither a name used at different levels nor a string value equal to its member's name counts
    // as a repeat.
    parse(R"({"a":[1,{"b":2}],"c":"c"})", options);
    EXPECT_TRUE(repeated.empty());
}

TEST(JsonReader, StopAfterRootLeavesTheRestUnread) {
    ReadOptions options;
    options.stop_after_root = true;
    EXPECT_EQ(parse("{\"a\":1} {oops", options).dump(), R"({"a":1})");
}

// Skipping follows the same grammar but builds nothing; its faults differ slightly in
// wording at a few places, as the lenient record readers rely on.
TEST(JsonCursor, SkipValue) {
    // The first row's 34 is the offset just past the closing bracket, so the space and the 7 after
    // it are left unread. Compared with parse, a trailing comma is reported as the missing value
    // or key, a lone minus as an invalid number, and a control character one column earlier.
    const std::pair<std::string, std::string> cases[] = {
        {R"([1, {"a": [true, "x\"y"]}, -2.5e3] 7)", "ok 34"},
        {"[1,]", "expected value at line 1 column 4"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"-", "invalid number at line 1 column 1"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at "
                      "line 1 column 2"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& [text, expected] : cases) {
        // A new cursor for each row, as a fault leaves the previous one partway through its text.
        // Its default depth limit is the one the last row runs into.
        Cursor cursor(text);
        std::string outcome;
        try {
            cursor.skip_value();
            outcome = "ok " + std::to_string(cursor.offset());
        } catch (const SyntaxError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, expected) << text;
    }
}

TEST(JsonCursor, MembersComeInDocumentOrderWithRepeats) {
    Cursor cursor(R"({"b": 1, "a": "x", "b": null})");
    ASSERT_EQ(cursor.peek_kind(), Kind::Object);
    cursor.begin_object();
    std::string names;
    // One flag serves the whole object: it tells next_member whether a comma is due before the
    // name, so it is set once, outside the loop.
    bool first = true;
    while (cursor.next_member(first)) {
        names += cursor.read_string();
        names += ' ';
        // The colon and the value must both be consumed before next_member is called again, even
        // when the value is not wanted.
        cursor.expect_colon();
        cursor.skip_value();
    }
    cursor.end_object();
    // The cursor hands out b twice and keeps the order of the text; merging repeats and sorting
    // happen only when a DOM object is built.
    EXPECT_EQ(names, "b a b ");
    EXPECT_NO_THROW(cursor.finish());
}

}  // namespace
}  // namespace quoravin::models::json
