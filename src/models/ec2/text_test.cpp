#include "models/ec2/text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quoravin::models::ec2::text {
namespace {

const std::string marker = "\xE2\x80\xA6 (truncated)";

TEST(CappedText, KeepsWhatFitsAndCutsTheRestAtACharacterBoundary) {
    const std::string ascii_1024(1024, 'a');
    const std::string ascii_1025(1025, 'a');
    // "é" (two bytes) at 1008–1009, so a cut at 1009 falls inside it.
    const std::string split = std::string(1008, 'a') + "\xC3\xA9" + std::string(100, 'b');
    // "€" (three bytes) at 1007–1009.
    const std::string split3 = std::string(1007, 'a') + "\xE2\x82\xAC" + std::string(100, 'b');
    const struct {
        const char* name;
        std::string text;
        std::size_t cap;
        std::string expected;
    } cases[] = {
        {"fits exactly", ascii_1024, 1024, ascii_1024},
        {"one byte over", ascii_1025, 1024, std::string(1009, 'a') + marker},
        {"inside a two-byte character", split, 1024, std::string(1008, 'a') + marker},
        {"inside a three-byte character", split3, 1024, std::string(1007, 'a') + marker},
        {"cap below the marker", "eleven byte", 10, marker},
        {"cap of the marker", std::string(16, 'x'), 15, marker},
        {"cap one past the marker", std::string(17, 'x'), 16, "x" + marker},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        const CappedText capped(c.text, c.cap);
        EXPECT_EQ(capped.str(), c.expected) << c.name;
        if (c.cap >= marker.size()) {
            EXPECT_LE(capped.str().size(), c.cap) << c.name;
        }
    }
    EXPECT_LT(CappedText(split, 1024).str().size(), 1024u);
}

}  // namespace
}  // namespace quoravin::models::ec2::text
