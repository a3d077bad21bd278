/*
 * Pins the text that the hexadecimal writers give for bytes, numbers and single digits, in both
 * letter cases. Whole strings are compared, so a swapped digit order, a stray separator or a lost
 * leading zero fails a test.
 */
#include "models/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quoravin::models::hex {
namespace {

TEST(Hex, BytesAreTwoDigitsEachInTheCaseAsked) {
    // The length is given because the first byte is zero: built from the literal alone, the string
    // would end there and be empty.
    const std::string bytes("\x00\x01\x7f\x80\xab\xff", 6);
    EXPECT_EQ(encode(bytes), "00017f80abff");
    EXPECT_EQ(encode(bytes, Case::upper), "00017F80ABFF");
    EXPECT_EQ(encode(bytes, Case::lower, ':'), "00:01:7f:80:ab:ff");
    EXPECT_EQ(encode(std::string_view()), "");
    const std::array<unsigned char, 3> digest{0x0f, 0xa0, 0x5c};
    EXPECT_EQ(encode(digest), "0fa05c");
    std::string out = "%";
    append_byte(out, 0xe9, Case::upper);
    EXPECT_EQ(out, "%E9");
}

TEST(Hex, NumbersTakeTheirWidthOrAsFewDigitsAsTheyNeed) {
    struct Row {
        std::uint64_t value;
        std::size_t width;
        Case letters;
        const char* text;
    };
    // The widths cover 0 (as few digits as needed), padding past the 16 digits of a 64-bit value,
    // and cutting: 0x12345 in 2 digits keeps 45.
    const Row cases[] = {
        {0, 0, Case::lower, "0"},
        {0xf, 0, Case::lower, "f"},
        {0x10, 0, Case::lower, "10"},
        {0xdeadbeef, 0, Case::upper, "DEADBEEF"},
        {0xffffffffffffffffULL, 0, Case::lower, "ffffffffffffffff"},
        {0x1c, 8, Case::lower, "0000001c"},
        {1, 17, Case::lower, "00000000000000001"},
        {0xab, 32, Case::upper, "000000000000000000000000000000AB"},
        {0x12345, 2, Case::lower, "45"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number(c.value, c.width, c.letters), c.text) << c.value << " in " << c.width;
    }
}

TEST(Hex, EveryDigitOfBothCases) {
    std::string lower, upper;
    for (unsigned value = 0; value < 16; ++value) {
        lower += digit(value);
        upper += digit(value, Case::upper);
    }
    EXPECT_EQ(lower, "0123456789" "abcdef");
    EXPECT_EQ(upper, "0123456789" "ABCDEF");
    EXPECT_EQ(digit(0x1a), 'a') << "only the low four bits count";
}

}  // namespace
}  // namespace quoravin::models::hex
