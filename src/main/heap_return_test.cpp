#include "main/heap_return.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "models/sanitizers.hpp"

namespace quoravin {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// A heap whose resident size is what the test says, and drops to `after` when given back.
struct FakeHeap {
    std::uint64_t resident = 0;
    std::uint64_t after = 0;
    int returns = 0;
    HeapReturn::Heap heap() {
        return {[this] { return resident; },
                [this] {
                    ++returns;
                    resident = after;
                },
                nullptr};
    }
};

TEST(HeapReturnTest, GivesBackOnlyWhenTheResidentSizeGrewPastTheFloor) {
    struct Step {
        std::uint64_t resident;
        std::uint64_t after;  // resident once given back
        bool gives_back;
        std::uint64_t floor;  // after the look
    };
    // The floor starts at 100 MiB; growth is 16 MiB.
    const std::vector<Step> steps = {
        {110 * MiB, 0, false, 100 * MiB},          // grown less than the bound
        {116 * MiB, 104 * MiB, true, 104 * MiB},   // grown by the bound: back, floor anew
        {119 * MiB, 0, false, 104 * MiB},
        {90 * MiB, 0, false, 90 * MiB},            // the floor follows the size down
        {105 * MiB, 0, false, 90 * MiB},
        {200 * MiB, 180 * MiB, true, 180 * MiB},   // what stays after the return is the floor
        {195 * MiB, 0, false, 180 * MiB},
    };
    FakeHeap fake;
    const auto heap = fake.heap();
    std::uint64_t floor = 100 * MiB;
    int returns = 0;
    for (const auto& step : steps) {
        fake.resident = step.resident;
        fake.after = step.after;
        EXPECT_EQ(HeapReturn::look(heap, 16 * MiB, floor), step.gives_back) << step.resident / MiB;
        returns += step.gives_back ? 1 : 0;
        EXPECT_EQ(floor, step.floor) << step.resident / MiB;
    }
    EXPECT_EQ(fake.returns, returns);
}

// Where the allocator tells what it holds free (jemalloc), that decides, not the resident size:
// a server whose live state grows gives nothing back for it, and one whose freed pages pile up
// does once they reach the bound.
TEST(HeapReturnTest, WhereTheHeapTellsWhatItHoldsFreeThatDecidesAReturn) {
    struct Step {
        std::uint64_t free;
        std::uint64_t resident;
        bool gives_back;
    };
    // The floor starts at 100 MiB; growth is 16 MiB.
    const std::vector<Step> steps = {
        {2 * MiB, 400 * MiB, false},    // grown far past the floor, all of it in use
        {15 * MiB, 400 * MiB, false},
        {16 * MiB, 400 * MiB, true},    // free reaches the bound
        {40 * MiB, 90 * MiB, true},     // the resident size fell below the floor: no matter
        {0, 600 * MiB, false},
    };
    std::uint64_t free = 0;
    std::uint64_t resident = 0;
    int returns = 0;
    const HeapReturn::Heap heap{[&] { return resident; }, [&] { ++returns; },
                                [&] { return free; }};
    std::uint64_t floor = 100 * MiB;
    int expected = 0;
    for (const auto& step : steps) {
        free = step.free;
        resident = step.resident;
        EXPECT_EQ(HeapReturn::look(heap, 16 * MiB, floor), step.gives_back) << step.free / MiB;
        expected += step.gives_back ? 1 : 0;
    }
    EXPECT_EQ(returns, expected);
}

// Small blocks allocated and freed on another thread stay resident in that thread's arena until
// the process heap gives them back.
TEST(HeapReturnTest, TheProcessHeapGivesBackWhatAnotherThreadFreed) {
    const auto heap = HeapReturn::process_heap();
    // Every 64th block stays in use until the end, so that the freed ones lie between blocks
    // still in use and the arena cannot shrink from its top.
    std::vector<void*> kept;
    std::thread([&kept] {
        std::vector<void*> blocks;
        for (std::size_t made = 0; made < 96 * MiB; made += 4000) {
            void* block = std::malloc(4000);
            std::memset(block, 1, 4000);
            blocks.push_back(block);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (i % 64 == 63) {
                kept.push_back(blocks[i]);
            } else {
                std::free(blocks[i]);
            }
        }
    }).join();
    std::uint64_t floor = 0;
    const auto before = heap.resident();
    EXPECT_TRUE(HeapReturn::look(heap, 16 * MiB, floor));
    if constexpr (models::allocator_replaced) {
        // A sanitizer's allocator keeps what it holds (its quarantine among it): the heap
        // return leaves it alone.
        EXPECT_GE(floor + 48 * MiB, before) << "resident before " << before / MiB << " MiB";
    } else {
        EXPECT_LT(floor + 48 * MiB, before) << "resident before " << before / MiB << " MiB";
    }
    for (void* block : kept) std::free(block);
}

}  // namespace
}  // namespace quoravin
