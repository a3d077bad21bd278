/*
 * Checks where chunks cuts a text by comparing piece sizes, and that the joined pieces give the
 * text back.
 */
#include "clients/log_capture/chunks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::clients::log_capture {
namespace {

std::vector<std::size_t> sizes(std::string_view text) {
    std::vector<std::size_t> out;
    for (auto piece : chunks(text)) out.push_back(piece.size());
    return out;
}

TEST(LogChunks, SizesAndBoundaries) {
    // Gives two full pieces and a rest: 500,000 - 2 * 245,760 = 8,480.
    const std::string ascii(500'000, 'a');
    // "é" is two bytes; placed so that it straddles the first cut.
    std::string straddling(max_piece - 1, 'a');
    // The first byte lands at index 245,759 and the second at 245,760, right on the cut, so the
    // cut moves back by one.
    straddling += "\xC3\xA9";
    straddling += "b";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"empty", "", {}},
        {"short", "hello", {5}},
        {"exactly one piece", std::string(max_piece, 'x'), {max_piece}},
        {"three pieces of ASCII", ascii, {max_piece, max_piece, 8'480}},
        {"character moved whole into the next piece", straddling, {max_piece - 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sizes(c.text), c.expected);
        std::string joined;
        for (auto piece : chunks(c.text)) joined += piece;
        EXPECT_EQ(joined, c.text);
    }
}

TEST(LogChunks, ContinuationBytesOnlyStillAdvance) {
    // Stepping back finds no character start, so the cut stays at max_piece; cutting at the
    // piece's start instead would never advance.
    const std::string text(max_piece + 10, '\x80');
    EXPECT_EQ(sizes(text), (std::vector<std::size_t>{max_piece, 10}));
}

}  // namespace
}  // namespace quoravin::clients::log_capture
