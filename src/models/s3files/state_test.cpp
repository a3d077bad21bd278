#include "models/s3files/state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::models::s3files {
namespace {

constexpr std::size_t block = Blocks::block_size;

// A text of `count` bytes that differ from their neighbours, so that a misplaced copy shows.
std::string pattern(std::size_t count, char first = 'a') {
    std::string out(count, '\0');
    for (std::size_t at = 0; at < count; ++at) out[at] = static_cast<char>(first + at % 23);
    return out;
}

// Every write and resize gives what the same edit of one string gives, whatever blocks it
// touches, and reading any range gives that string's range.
TEST(FileBlocks, EditsMatchTheSameEditsOfOneString) {
    const struct {
        std::string name;
        std::uint64_t offset;
        std::size_t length;
    } writes[] = {
        {"inside the first block", 10, 100},
        {"across a block boundary", block - 7, 20},
        {"over several whole blocks", block / 2, 2 * block + 3},
        {"at the end", 3 * block + 5, 11},
        {"past the end, leaving a gap of zeros", 5 * block + 1, 9},
        {"exactly one block", block, block},
    };
    const auto start = pattern(3 * block + 5);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        const Blocks content(start);
        std::string expected = start;
        const auto data = pattern(w.length, 'A');
        if (expected.size() < w.offset + w.length) expected.resize(w.offset + w.length, '\0');
        expected.replace(w.offset, w.length, data);
        const auto written = content.written(w.offset, data);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_EQ(written.whole(), expected);
        EXPECT_EQ(written.slice(w.offset, w.length), data);
        EXPECT_EQ(written.slice(block - 3, 2 * block), expected.substr(block - 3, 2 * block));
        EXPECT_EQ(written.slice(expected.size() - 4, 100), expected.substr(expected.size() - 4));
        EXPECT_EQ(written.slice(expected.size(), 10), "");
        // The content written over is unchanged.
        EXPECT_EQ(content.whole(), start);
        EXPECT_EQ(written == Blocks(expected), true);
        EXPECT_EQ(written == content, false);
    }
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{block},
                                     std::uint64_t{block + 1}, std::uint64_t{6 * block + 2}}) {
        SCOPED_TRACE(size);
        std::string expected = start;
        expected.resize(size, '\0');
        const auto resized = Blocks(start).resized(size);
        EXPECT_EQ(resized.size(), size);
        EXPECT_EQ(resized.whole(), expected);
        EXPECT_EQ(resized == Blocks(expected), true);
    }
}

// Nodes compare their content by value, none and empty alike.
TEST(FileBlocks, NodesCompareContentByValue) {
    Node held;
    held.bytes = std::make_shared<const Blocks>("abc");
    Node same = held;
    same.bytes = std::make_shared<const Blocks>(std::string("abc"));
    Node other = held;
    other.bytes = std::make_shared<const Blocks>("abd");
    Node none;
    Node empty;
    empty.bytes = std::make_shared<const Blocks>("");
    EXPECT_EQ(held, same);
    EXPECT_NE(held, other);
    EXPECT_EQ(none, empty);
    EXPECT_EQ(held.content(), "abc");
    EXPECT_EQ(none.content(), "");
}

}  // namespace
}  // namespace quoravin::models::s3files
