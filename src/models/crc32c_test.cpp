/*
 * Checks both CRC forms against published values, then against each other, and finally checks that
 * a CRC can be continued from any split point.
 */
#include "models/crc32c.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quoravin::models {
namespace {

TEST(Crc32c, MatchesTheStandardCheckValues) {
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xE3069283u},                    // the catalogue check value
        {std::string(32, '\0'), 0x8A9136AAu},          // RFC 3720 B.4: 32 bytes of zeros
        {std::string(32, '\xFF'), 0x62A8AB43u},        // RFC 3720 B.4: 32 bytes of ones
        {"The quick brown fox jumps over the lazy dog", 0x22620404u},
    };
    // The empty input must give 0, since the complements on entry and exit cancel.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(crc32c(input), expected) << input;
        EXPECT_EQ(crc32c_portable(input), expected) << input;
    }
}

// Both forms agree at every length and alignment around their eight-byte steps.
TEST(Crc32c, TheInstructionAndTheTablesAgree) {
    std::string bytes;
    // The odd factor makes any 256 consecutive bytes all different, so a swapped table or byte
    // position changes the result.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 131 + 17));
    const std::string_view view(bytes);
    // Nine starts cover every offset within an eight-byte word. Where the processor lacks the
    // instruction, both calls run the tables.
    for (std::size_t start = 0; start < 9; ++start) {
        // A step of 7 shares no factor with 8, so the lengths leave every possible tail of 0 to 7
        // bytes.
        for (std::size_t length = 0; start + length <= view.size(); length += 7) {
            const auto piece = view.substr(start, length);
            EXPECT_EQ(crc32c(piece, 0x1234u), crc32c_portable(piece, 0x1234u))
                << start << " " << length;
        }
    }
}

TEST(Crc32c, ContinuesAcrossEverySplit) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 89 + 7));
    const std::uint32_t whole = crc32c(bytes);
    // Both ends are included: an empty half must hand the running value on unchanged.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        const std::string_view view(bytes);
        EXPECT_EQ(crc32c(view.substr(split), crc32c(view.substr(0, split))), whole) << split;
    }
}

}  // namespace
}  // namespace quoravin::models
