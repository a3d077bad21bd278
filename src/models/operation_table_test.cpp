/*
 * Checks the operation table on six rows, four of which compete for one index slot. Several checks
 * are static assertions, so a table that cannot be built or searched at compile time stops the
 * build.
 */
#include "models/operation_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravin::models::operation_table {
namespace {

int one(int) { return 1; }
int two(int) { return 2; }

using Row = Operation<int (*)(int), char>;

// Names of one length that differ only in bytes the index does not sample land on one slot.
constexpr auto crowded = table<Row>({
    {"A0xxxxxxxZ", true, one, 'a'},
    {"A1xxxxxxxZ", false, two, 'b'},
    {"A2xxxxxxxZ", true, one, 'c'},
    {"A3xxxxxxxZ", false, two, 'd'},
    {"Short", false, two, 'e'},
    {"", true, one, 'f'},
});

// Six rows give 16 slots. For a ten-byte name the index samples bytes 0, 3, 5, 6 and 9, so the
// four names that differ only in byte 1 start at one slot and are found by probing onward.
TEST(OperationTable, FindsEveryRowByItsNameAmongNamesThatShareASlot) {
    // Comparing addresses shows that find returns the table's own row, not merely an equal one.
    for (const auto& row : crowded) EXPECT_EQ(crowded.find(row.name), &row) << row.name;
    static_assert(crowded.find("A2xxxxxxxZ")->terms == 'c');
    static_assert(crowded.find("A3xxxxxxxZ")->handler == two);
}

TEST(OperationTable, FindsNoOtherName) {
    // The first name probes past all four crowded rows before a free slot ends the search; the
    // others vary case or length.
    for (const std::string_view name :
         {"A4xxxxxxxZ", "a0xxxxxxxZ", "A0xxxxxxx", "A0xxxxxxxZZ", "short", "Shor", "Short ", "x"}) {
        EXPECT_EQ(crowded.find(name), nullptr) << name;
    }
}

TEST(OperationTable, KeepsTheRowsInTheirWrittenOrder) {
    std::string order;
    for (const auto& row : crowded) order += row.terms;
    EXPECT_EQ(order, "abcdef");
    EXPECT_EQ(crowded.rows().size(), 6u);
}

TEST(OperationTable, ListsExactlyTheNamesGivenInAnyOrder) {
    constexpr std::array<std::string_view, 6> shuffled{"Short",      "A3xxxxxxxZ", "",
                                                       "A0xxxxxxxZ", "A2xxxxxxxZ", "A1xxxxxxxZ"};
    // The count matches but one name is unknown, whereas the shorter list below is refused on its
    // count alone.
    constexpr std::array<std::string_view, 6> other{"Short",      "A3xxxxxxxZ", "",
                                                    "A0xxxxxxxZ", "A2xxxxxxxZ", "A9xxxxxxxZ"};
    constexpr std::array<std::string_view, 5> fewer{"Short", "A3xxxxxxxZ", "", "A0xxxxxxxZ",
                                                    "A2xxxxxxxZ"};
    static_assert(lists_exactly(crowded, shuffled));
    static_assert(!lists_exactly(crowded, other));
    static_assert(!lists_exactly(crowded, fewer));
}

}  // namespace
}  // namespace quoravin::models::operation_table
