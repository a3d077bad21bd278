/*
 * Checks trimming, ASCII lower-casing and splitting with tables of edge cases, among them empty
 * texts, texts made only of blanks or separators, and bytes outside ASCII.
 */
#include "models/aws/text.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::aws {
namespace {

TEST(AwsText, TrimTakesOnlyTheNamedBlanksAtTheEnds) {
    struct Case {
        std::string_view text;
        std::string_view blanks;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ascii_blanks, ""},
        {" \t\n\v\f\r", ascii_blanks, ""},
        {"\r\n a b \t", ascii_blanks, "a b"},
        {"a", ascii_blanks, "a"},
        {" a\vb ", " ", "a\vb"},
        {"\va\v", " \t", "\va\v"},
        // U+00A0 and U+3000 are not ASCII blanks: their bytes stay, around and inside.
        {"\xC2\xA0"
         "x\xE3\x80\x80",
         ascii_blanks, "\xC2\xA0x\xE3\x80\x80"},
        {" \xC3\xA9 ", ascii_blanks, "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.text, c.blanks), c.trimmed) << c.text;
    // The result views the argument.
    const std::string_view text = "  mid  ";
    // Comparing addresses shows that nothing was copied: the result starts two bytes into the
    // text, after the two spaces.
    EXPECT_EQ(trim(text).data(), text.data() + 2);
}

TEST(AwsText, LowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ(lower(""), "");
    // The marks at the end are the direct neighbours of the letter ranges: @ and [ surround A to
    // Z, and the backquote and { surround a to z.
    EXPECT_EQ(lower("Content-Type: ABC xyz @[`{"), "content-type: abc xyz @[`{");
    // Bytes of "ÀÉ" (capitals outside ASCII) and a lone high byte pass through.
    EXPECT_EQ(lower("\xC3\x80\xC3\x89Z\xFF"), "\xC3\x80\xC3\x89z\xFF");
    std::string every;
    for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
    const auto lowered = lower(every);
    for (int c = 0; c < 256; ++c) {
        // 'A' is 65 and 'a' is 97, hence the 32.
        const int expected = c >= 'A' && c <= 'Z' ? c + 32 : c;
        // Where char is signed, byte 200 would read as -56 without the cast and never equal the
        // expected value.
        EXPECT_EQ(static_cast<unsigned char>(lowered[c]), expected) << c;
    }
}

TEST(AwsText, SplitKeepsOrOmitsEmptyFields) {
    using Fields = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        Fields kept;
        Fields omitted;
    };
    // "/a//b/" has four separators and so five kept fields, three of them empty; omitting those
    // leaves a and b.
    const Case cases[] = {
        {"", {""}, {}},
        {"/", {"", ""}, {}},
        {"a", {"a"}, {"a"}},
        {"a/b", {"a", "b"}, {"a", "b"}},
        {"/a//b/", {"", "a", "", "b", ""}, {"a", "b"}},
        {"//", {"", "", ""}, {}},
        {"\xE2\x82\xAC/\xC3\xA9", {"\xE2\x82\xAC", "\xC3\xA9"}, {"\xE2\x82\xAC", "\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text, '/'), c.kept) << c.text;
        EXPECT_EQ(split(c.text, '/', Empty::omit), c.omitted) << c.text;
    }
    // Other separators are plain bytes.
    EXPECT_EQ(split("k=v&x", '&'), (Fields{"k=v", "x"}));
    EXPECT_EQ(split("a:b/c", '/'), (Fields{"a:b", "c"}));
}

}  // namespace
}  // namespace quoravin::models::aws
