/*
 * Checks claims, releases and lookups on one thread, then lets several threads race for a single
 * port.
 */
#include "services/rds/port_holds.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quoravin::services::rds::state {
namespace {

using models::region::Region;

const Region east{"us-east-1"};
const Region west{"eu-west-1"};

TEST(RdsPortHolds, OnePortHasOneHolderOfAnyRegionUntilItLetsGo) {
    const PortHolds holds;
    EXPECT_FALSE(holds.held(5432));
    EXPECT_TRUE(holds.claim(5432, east, "orders"));
    EXPECT_TRUE(holds.claim(5432, east, "orders"));  // its own already
    EXPECT_TRUE(holds.held(5432));
    // Neither another identifier nor the same one of another region shares it.
    EXPECT_FALSE(holds.claim(5432, east, "other"));
    EXPECT_FALSE(holds.claim(5432, west, "orders"));
    EXPECT_TRUE(holds.claim(5433, west, "orders"));

    holds.release(east, "other");  // holds nothing: changes nothing
    EXPECT_TRUE(holds.held(5432));
    const PortHolds copy = holds;  // shares the table
    copy.release(east, "orders");
    EXPECT_FALSE(holds.held(5432));
    // The release matched region and identifier together, so the port of the western `orders`
    // stays.
    EXPECT_TRUE(holds.held(5433));
    EXPECT_TRUE(holds.claim(5432, west, "orders"));
    // This holder has two ports by now, 5433 from earlier and 5432 from the claim above; one
    // release must drop both.
    holds.release(west, "orders");
    EXPECT_FALSE(holds.held(5432) || holds.held(5433));
}

TEST(RdsPortHolds, OfConcurrentClaimsOfOnePortExactlyOneWins) {
    const PortHolds holds;
    constexpr int claimants = 16;
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < claimants; ++i) {
        threads.emplace_back([&, i] {
            // Each thread claims under its own identifier, db0 to db15, because a repeat claim by
            // the same holder would also return true and raise the count above 1.
            if (holds.claim(6000, i % 2 == 0 ? east : west, "db" + std::to_string(i))) ++won;
        });
    }
    // The threads use `holds` and `won` by reference, so they must end before the count is read
    // and the locals go.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(won.load(), 1);
}

}  // namespace
}  // namespace quoravin::services::rds::state
