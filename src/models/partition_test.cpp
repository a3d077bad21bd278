/*
 * Checks that a region pair ignores the order of its arguments and refuses equal regions, and that
 * partitions and healing results are written as exact JSON text.
 */
#include "models/partition.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::models::partition {
namespace {

using namespace std::chrono;

TEST(RegionPair, IsTheSameWhicheverWayItIsBuilt) {
    const RegionPair forward(Region("us-west-2"), Region("eu-west-1"));
    const RegionPair backward(Region("eu-west-1"), Region("us-west-2"));
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.first().name(), "eu-west-1");
    EXPECT_EQ(forward.second().name(), "us-west-2");
    // A prefix of a longer name is the smaller one.
    EXPECT_EQ(RegionPair(Region("ab"), Region("a")).first().name(), "a");
}

TEST(RegionPair, RefusesOneRegionTwice) {
    // The error is caught by hand so that its code, message and status can all be checked, not
    // just its type.
    try {
        RegionPair(Region("us-east-1"), Region("us-east-1"));
        FAIL() << "no error";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "SameRegion");
        EXPECT_EQ(error.message, "A partition requires two different regions");
        EXPECT_EQ(error.status, 400);
    }
}

TEST(Partition, IsWrittenWithSortedMembersAndTheShortestExactFraction) {
    const auto midnight = sys_days{year{2026} / 3 / 14};
    // The fraction grows in groups of three digits: 250 ms is written .250 with its trailing zero,
    // 5 us needs six digits and 7 ns needs nine.
    struct Case {
        nanoseconds offset;
        const char* created_at;
    } cases[] = {
        {0ns, "2026-03-14T00:00:00Z"},
        {1s + 250ms, "2026-03-14T00:00:01.250Z"},
        {hours(23) + 5us, "2026-03-14T23:00:00.000005Z"},
        {7ns, "2026-03-14T00:00:00.000000007Z"},
    };
    for (const auto& c : cases) {
        // The counters are left out of the initializer and so are zero in the expected text.
        Partition partition{Region("eu-west-1"), Region("us-east-1"), PartitionMode::Hold,
                            midnight + c.offset};
        EXPECT_EQ(nlohmann::json(partition).dump(),
                  std::string(R"({"a":"eu-west-1","b":"us-east-1","blocked_requests":0,)") +
                      R"("created_at":")" + c.created_at +
                      R"(","dropped":0,"held":0,"mode":"hold"})");
    }
    // The last three values are held, dropped and blocked requests in declaration order; being
    // different, they would reveal a swapped member.
    Partition dropping{Region("a"), Region("b"), PartitionMode::Drop, midnight, 1, 2, 3};
    const auto written = nlohmann::json(dropping);
    EXPECT_EQ(written["mode"], "drop");
    EXPECT_EQ(written["held"], 1);
    EXPECT_EQ(written["dropped"], 2);
    EXPECT_EQ(written["blocked_requests"], 3);
    // Released is initialized first but written second, since the members are sorted by name.
    EXPECT_EQ(nlohmann::json(Healed{4, 5}).dump(), R"({"dropped":5,"released":4})");
}

}  // namespace
}  // namespace quoravin::models::partition
