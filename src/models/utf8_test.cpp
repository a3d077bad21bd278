#include "models/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quoravin::models::utf8 {
namespace {

// What make_valid answers by definition: every code point decoded (ill-formed runs replaced),
// encoded again.
std::string reencoded(std::string_view bytes) {
    std::string out;
    for (char32_t code_point : decode_lossy(bytes)) append(out, code_point);
    return out;
}

TEST(MakeValid, AgreesWithDecodingOnEveryShortSequence) {
    // Every one- and two-byte text, and the edges of each lead byte's ranges at three and four.
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(make_valid(one), reencoded(one)) << a;
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(make_valid(two), reencoded(two)) << a << " " << b;
        }
    }
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4,
                                   0xF5, 0xFF};
    for (auto a : edges) {
        for (auto b : edges) {
            for (auto c : edges) {
                for (auto d : edges) {
                    const std::string text{static_cast<char>(a), static_cast<char>(b),
                                           static_cast<char>(c), static_cast<char>(d)};
                    ASSERT_EQ(make_valid(text), reencoded(text));
                    ASSERT_EQ(make_valid(text.substr(0, 3)), reencoded(text.substr(0, 3)));
                }
            }
        }
    }
}

TEST(MakeValid, AgreesWithDecodingOnLongMixedTexts) {
    std::mt19937 random(28);
    const std::string pieces[] = {"a", "plain ascii run ", "\xC3\xA9", "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xC0\xAF", "\xFF",
                                  "\xE2\x82", "\xF4\x90\x80\x80"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(make_valid(text), reencoded(text)) << round;
    }
}

// Long ASCII runs are checked many bytes at a time: a sequence anywhere in them, at every
// offset against the wide steps and at the very end, is still judged on its own.
TEST(Valid, JudgesSequencesAtEveryOffsetOfLongAsciiRuns) {
    const std::pair<std::string, bool> sequences[] = {
        {"\xC3\xA9", true},  {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
        {"\xC0\xAF", false}, {"\xED\xA0\x80", false},     {"\xE2\x82", false},
    };
    for (const auto& [sequence, well_formed] : sequences) {
        for (std::size_t at = 0; at <= 80; ++at) {
            std::string text(80, 'a');
            text.insert(at, sequence);
            ASSERT_EQ(valid(text), well_formed) << at;
        }
    }
    EXPECT_TRUE(valid(std::string(4096, 'z')));
}

}  // namespace
}  // namespace quoravin::models::utf8
