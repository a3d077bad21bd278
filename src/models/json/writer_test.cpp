#include "models/json/writer.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravin::models::json {
namespace {

// What the compact dump gives for `text`, or "refused" when it refuses it.
std::string dumped(const std::string& text) {
    try {
        return nlohmann::json(text).dump();
    } catch (const nlohmann::json::type_error&) {
        return "refused";
    }
}

std::string checked(const std::string& text) {
    std::string out = "<";
    if (!append_utf8_string(out, text)) return out == "<" ? "refused" : "changed on refusal";
    EXPECT_EQ(out.size(), 1 + string_length(text)) << text;
    return out.substr(1);
}

TEST(JsonWriter, CheckedStringIsTheCompactDump) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::vector<std::string> cases = {
        "",
        "plain ascii text, longer than one word",
        R"({"eventName":"GetCallerIdentity","path":"C:\\dir\\file"})",
        controls,
        controls + "\x7f/",
        // Multi-byte characters across the eight-byte words, then at the very end.
        "1234567\xc3\xa9" "123456\xe2\x82\xac" "12345\xf0\x9f\x98\x80" "end\xe2\x82\xac",
        "\xed\x9f\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf",  // the last before surrogates, U+FFFF, U+10FFFF
        // Long runs of escapes: the output outgrows the room first made for it.
        std::string(3000, '\x01') + "\xc3\xa9",
        std::string(2999, '"') + std::string(3001, 'q') + std::string(3000, '\\'),
        // Refused: overlong, surrogate, past U+10FFFF, a lone continuation, cut short, 0xFF.
        "12345678\xc0\xaf",
        "\xe0\x80\xaf",
        "1234567\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\x80",
        "123456789abc\xe2\x82",
        "\xff",
    };
    for (const auto& text : cases) EXPECT_EQ(checked(text), dumped(text)) << text;
}

TEST(JsonWriter, StringsEndWithTheirQuoteWhateverTheRoomLeftAfterTheLastWord) {
    // A run of escapes can fill the room made for the output to its last byte; the closing quote
    // must still be written inside the string, after whatever the caller had written before.
    for (std::size_t before = 0; before < 24; ++before) {
        for (std::size_t length = 0; length <= 40; ++length) {
            for (const char fill : {'\x01', '\x1f', '"'}) {
                const std::string text = "&" + std::string(length, fill);
                const std::string prefix(before, 'p');
                std::string plain = prefix;
                append_string(plain, text);
                EXPECT_EQ(plain, prefix + dumped(text)) << before << " " << length;
                std::string checked_text = prefix;
                ASSERT_TRUE(append_utf8_string(checked_text, text));
                EXPECT_EQ(checked_text, prefix + dumped(text)) << before << " " << length;
            }
        }
    }
}

TEST(JsonWriter, CheckedStringAgreesOnRandomBytes) {
    // Bytes drawn mostly from the ones that matter: quotes, backslashes, controls, lead and
    // continuation bytes, among plain letters.
    const unsigned char alphabet[] = {'a', 'b', '"', '\\', '\n', 0x01, 0x1f, 0x7f, 0x80, 0xbf,
                                      0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xed, 0xa0, 0xf0, 0x9f, 0xf4};
    std::mt19937 random(91);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const auto length = random() % 40;
        for (unsigned i = 0; i < length; ++i) {
            text += random() % 3 == 0 ? static_cast<char>(alphabet[random() % sizeof alphabet])
                                      : 'x';
        }
        EXPECT_EQ(checked(text), dumped(text));
        std::string plain;
        append_string(plain, text);
        EXPECT_EQ(checked(text), is_utf8(text) ? plain : "refused");
        // Bytes that are not UTF-8 are copied as they are.
        EXPECT_EQ(plain.size(), string_length(text)) << text;
    }
}

}  // namespace
}  // namespace quoravin::models::json
