#include "routes/s3/permits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quoravin::routes::s3::permits {
namespace {

TEST(PermitPool, TheReserveGoesToVerifiedCallersOnly) {
    PermitPool pool(4, 1);
    std::vector<Permit> held;
    for (int i = 0; i < 3; ++i) {
        auto permit = pool.take(false);
        ASSERT_TRUE(permit) << i;
        held.push_back(std::move(*permit));
    }
    EXPECT_FALSE(pool.take(false));
    auto last = pool.take(true);
    ASSERT_TRUE(last);
    EXPECT_FALSE(pool.take(true));
    EXPECT_EQ(pool.in_use(), 4u);
    // A permit given back opens the pool again, first to verified callers.
    held.pop_back();
    EXPECT_FALSE(pool.take(false));
    EXPECT_TRUE(pool.take(true));
    EXPECT_EQ(pool.in_use(), 3u);
}

}  // namespace
}  // namespace quoravin::routes::s3::permits
