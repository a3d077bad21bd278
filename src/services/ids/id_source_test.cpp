/*
 * Checks random identifiers by their shape and by the absence of repeats over many draws, since
 * their values cannot be predicted, and sequential ones by exact value. Each test builds its own
 * source, so the counter starts at 1 whatever order the tests run in.
 */
#include "services/ids/id_source.hpp"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace quoravin::services::ids {
namespace {

TEST(RandomIds, ResourceIdsArePrefixDashAnd17LowercaseHexDigits) {
    RandomIds ids;
    EXPECT_TRUE(RE2::FullMatch(ids.resource_id("vpc"), "vpc-[0-9a-f]{17}"));
    EXPECT_TRUE(RE2::FullMatch(ids.resource_id(""), "-[0-9a-f]{17}"));
    std::set<std::string> seen;
    std::set<char> digits;
    for (int i = 0; i < 2000; ++i) {
        auto id = ids.resource_id("i");
        seen.insert(id);
        // Skips "i-", whose characters would otherwise join the set and push its size past 16.
        digits.insert(id.begin() + 2, id.end());
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(digits.size(), 16u) << "every hexadecimal digit turns up";
}

TEST(RandomIds, UuidsAreVersion4InCanonicalLowercaseForm) {
    RandomIds ids;
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto uuid = ids.uuid();
        // The fixed 4 is the version; [89ab] is a digit whose top two bits are the variant, 10.
        ASSERT_TRUE(RE2::FullMatch(uuid, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
            << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomIds, ThreadsDrawingAtOnceNeverShareAnId) {
    RandomIds ids;
    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& out : drawn) {
        // Each thread fills its own vector, and `drawn` is never resized, so `out` stays valid
        // without a lock.
        threads.emplace_back([&ids, &out] {
            for (int i = 0; i < 500; ++i) {
                out.push_back(i % 2 == 0 ? ids.uuid() : ids.resource_id("i"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> seen;
    for (const auto& out : drawn) seen.insert(out.begin(), out.end());
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(SequentialIds, HandsOutNumberedIdsInOrder) {
    SequentialIds ids;
    EXPECT_EQ(ids.resource_id("i"), "i-00000000000000001");
    // The counter is shared, so the first UUID takes 2.
    EXPECT_EQ(ids.uuid(), "00000000-0000-4000-8000-000000000002");
    EXPECT_EQ(ids.resource_id("vol"), "vol-00000000000000003");
}

}  // namespace
}  // namespace quoravin::services::ids
