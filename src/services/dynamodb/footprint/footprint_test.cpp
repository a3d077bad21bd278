#include "services/dynamodb/footprint/footprint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quoravin::services::dynamodb::footprint {
namespace {

TEST(Footprint, BoundIsInclusiveAndChargesGiveBackWhenTheyEnd) {
    auto shared = std::make_shared<Footprint>(100);
    Charge first(shared);
    EXPECT_TRUE(first.take(60));
    {
        Charge second(shared);
        EXPECT_FALSE(second.take(41));
        EXPECT_TRUE(second.take(40));
        EXPECT_EQ(shared->used(), 100U);
        // Giving back and staying level are never refused at the bound.
        EXPECT_TRUE(second.take(0));
        EXPECT_TRUE(second.take(-10));
        // A waived growth may pass the bound; nothing more is taken until it is back under.
        second.force(30);
        EXPECT_EQ(shared->used(), 120U);
        EXPECT_FALSE(first.take(1));
        Charge moved(std::move(second));
        EXPECT_EQ(moved.held(), 60U);
        EXPECT_EQ(second.held(), 0U);
    }
    EXPECT_EQ(shared->used(), 60U);
    first.hold(10);
    EXPECT_EQ(shared->used(), 10U);
    // Without a footprint a charge counts its bytes and refuses nothing.
    Charge alone;
    EXPECT_TRUE(alone.take(1LL << 62));
    EXPECT_EQ(alone.held(), 1ULL << 62);
}

TEST(Footprint, ConcurrentTakersNeverPassTheBound) {
    constexpr std::uint64_t bound = 50;
    auto shared = std::make_shared<Footprint>(bound);
    std::atomic<bool> passed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            Charge charge(shared);
            for (int round = 0; round < 20000; ++round) {
                if (charge.take(7)) {
                    if (shared->used() > bound) passed = true;
                    charge.take(-7);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(passed);
    EXPECT_EQ(shared->used(), 0U);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::footprint
