#include "models/base64.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::base64 {
namespace {

TEST(Base64, RoundTripsEveryLength) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(decode(encode(bytes)), bytes) << i;
        EXPECT_EQ(decode_url(encode_url(bytes)), bytes) << i;
        bytes.push_back(static_cast<char>(0xF8 + i * 37));
    }
    EXPECT_EQ(encode("\xFB\xFF"), "+/8=");
    EXPECT_EQ(encode_url("\xFB\xFF"), "-_8");
    EXPECT_EQ(encode("ab"), "YWI=");
    EXPECT_EQ(encode_url("a"), "YQ");
}

TEST(Base64, EveryPairOfSymbolsAndEveryForeignByte) {
    const std::string_view alphabets[] = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};
    // Every 12-bit value in both halves of a group, against a symbol-by-symbol spelling.
    std::string bytes;
    std::string spelled[2];
    for (std::uint32_t value = 0; value < 4096; ++value) {
        const std::uint32_t group = value << 12 | (4095 - value);
        bytes += static_cast<char>(group >> 16);
        bytes += static_cast<char>(group >> 8);
        bytes += static_cast<char>(group);
        for (int a = 0; a < 2; ++a) {
            for (int shift = 18; shift >= 0; shift -= 6) {
                spelled[a] += alphabets[a][(group >> shift) & 63];
            }
        }
    }
    EXPECT_EQ(encode(bytes), spelled[0]);
    EXPECT_EQ(encode_url(bytes), spelled[1]);
    EXPECT_EQ(decode(spelled[0]), bytes);
    EXPECT_EQ(decode_url(spelled[1]), bytes);
    for (int a = 0; a < 2; ++a) {
        for (int byte = 0; byte < 256; ++byte) {
            if (alphabets[a].find(static_cast<char>(byte)) != std::string_view::npos) continue;
            for (std::size_t at = 0; at < 4; ++at) {
                std::string text = "QUJDREVG";
                text[4 + at] = static_cast<char>(byte);
                const auto decoded = a == 0 ? decode(text) : decode_url(text);
                EXPECT_EQ(decoded, std::nullopt) << a << " " << byte << " " << at;
            }
        }
    }
}

// Long texts decode many symbols at a time: every foreign byte is refused wherever it stands in
// them, and every length decodes as the symbol-by-symbol spelling says.
TEST(Base64, LongTextsRefuseEveryForeignByteAnywhere) {
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 151 + 7));
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const std::string part = bytes.substr(0, size);
        ASSERT_EQ(decode(encode(part)), part) << size;
    }
    const std::string text = encode(bytes);
    ASSERT_EQ(text.size(), 400u);
    for (int byte = 0; byte < 256; ++byte) {
        if (alphabet.find(static_cast<char>(byte)) != std::string_view::npos) continue;
        for (const std::size_t at : {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 100, 255, 300, 399}) {
            std::string spoiled = text;
            spoiled[at] = static_cast<char>(byte);
            if (byte == '=' && at == 399) continue;  // a canonical padding of its own
            EXPECT_EQ(decode(spoiled), std::nullopt) << byte << " at " << at;
        }
    }
}

TEST(Base64, RefusesAllButTheCanonicalSpelling) {
    const std::pair<std::string_view, std::optional<std::string>> standard[] = {
        {"", ""},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YWI", std::nullopt},    // padding missing
        {"YQ=", std::nullopt},    // padding short
        {"YQ===", std::nullopt},  // too much
        {"YR==", std::nullopt},   // unused bits set
        {"YWJ=", std::nullopt},   // unused bits set
        {"Y===", std::nullopt},
        {"====", std::nullopt},
        {"YQ==YQ==", std::nullopt},
        {"-_8=", std::nullopt},  // URL alphabet
        {"YW I=", std::nullopt},
    };
    for (const auto& [text, bytes] : standard) EXPECT_EQ(decode(text), bytes) << text;

    const std::pair<std::string_view, std::optional<std::string>> url[] = {
        {"", ""},
        {"YQ", "a"},
        {"-_8", "\xFB\xFF"},
        {"YQ==", std::nullopt},  // padding
        {"+/8", std::nullopt},   // standard alphabet
        {"YR", std::nullopt},    // unused bits set
        {"Y", std::nullopt},     // impossible length
        {"YWJj\n", std::nullopt},
    };
    for (const auto& [text, bytes] : url) EXPECT_EQ(decode_url(text), bytes) << text;
}

}  // namespace
}  // namespace quoravin::models::base64
