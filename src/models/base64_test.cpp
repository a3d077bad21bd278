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
