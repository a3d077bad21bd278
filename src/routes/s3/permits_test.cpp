#include "routes/s3/permits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quoravin::routes::s3::permits {
namespace {

TEST(PermitPool, TheReserveGoesToVerifiedCallersOnly) {
    PermitPool pool(4, 1);
    std::vector<Permit> held;
    for (int i = 0; i < 3; ++i) {
        auto permit = pool.take();
        ASSERT_TRUE(permit) << i;
        held.push_back(std::move(*permit));
    }
    EXPECT_FALSE(pool.take());
    auto last = pool.take("root");
    ASSERT_TRUE(last);
    EXPECT_FALSE(pool.take("root"));
    EXPECT_EQ(pool.in_use(), 4u);
    // A permit given back opens the pool again, first to verified callers.
    held.pop_back();
    EXPECT_FALSE(pool.take());
    EXPECT_TRUE(pool.take("user"));
    EXPECT_EQ(pool.in_use(), 3u);
}

// How many permits `caller` gets from `pool`, taking until refused; they go into `held`.
std::size_t take_all(PermitPool& pool, std::optional<std::string_view> caller,
                     std::vector<Permit>& held) {
    std::size_t taken = 0;
    while (auto permit = pool.take(caller)) {
        held.push_back(std::move(*permit));
        ++taken;
    }
    return taken;
}

TEST(PermitPool, NoCallerTakesTheWholeReserve) {
    struct Case {
        const char* name;
        // Permits taken first by callers not verified, then by the hog, one by one.
        std::size_t anonymous;
        // What the hog, then two other verified callers, get after that.
        std::size_t hog, second, third;
    };
    const Case cases[] = {
        {"a caller alone stops short of the reserve", 0, 12, 2, 2},
        {"the hog shares the open permits", 6, 6, 2, 2},
        {"the open permits are all anonymous", 12, 2, 2, 0},
        {"the hog holds one when the open permits run out", 11, 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PermitPool pool(16, 4);
        std::vector<Permit> held;
        for (std::size_t i = 0; i < c.anonymous; ++i) {
            auto permit = pool.take();
            ASSERT_TRUE(permit);
            held.push_back(std::move(*permit));
        }
        EXPECT_EQ(take_all(pool, "arn:aws:iam::000000000000:user/hog", held), c.hog);
        EXPECT_EQ(take_all(pool, "arn:aws:iam::000000000000:root", held), c.second);
        EXPECT_EQ(take_all(pool, "arn:aws:iam::000000000000:user/other", held), c.third);
        EXPECT_EQ(pool.in_use(), held.size());
    }
}

TEST(PermitPool, ACallerGetsItsShareBackWithItsPermits) {
    PermitPool pool(16, 4);
    std::vector<Permit> hog;
    ASSERT_EQ(take_all(pool, "hog", hog), 12u);
    std::vector<Permit> other;
    ASSERT_EQ(take_all(pool, "other", other), 2u);
    // Given back, the other caller's permits are its own to take again, not the hog's.
    other.clear();
    EXPECT_FALSE(pool.take("hog"));
    EXPECT_EQ(take_all(pool, "other", other), 2u);
    hog.clear();
    other.clear();
    EXPECT_EQ(pool.in_use(), 0u);
    EXPECT_EQ(take_all(pool, "other", other), 12u);
}

}  // namespace
}  // namespace quoravin::routes::s3::permits
