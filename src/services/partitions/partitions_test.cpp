/*
 * Tests the partition registry, which decides whether work crossing between two regions runs,
 * waits or is dropped. The fixture wires a registry to a clock moved by hand and to a background
 * whose queue moves on run_all, so a test picks what happens between submitting work and starting
 * it. Work enters through carry, meets the partitions on submission and again when it starts, and
 * heal hands held work back to the background. A link without partitions gets a small test of its
 * own, and the last test swaps in a real thread pool and counts work while partitions are created
 * and healed concurrently.
 */
#include "services/partitions/partitions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support/error_of.hpp"
#include "services/background/elastic_pool.hpp"
#include "services/context/context.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::services::partitions {
namespace {

using namespace std::chrono_literals;

using test_support::ManualBackground;

// The load test further down uses these too: unnamed namespaces reopened in one source file are
// the same namespace.
const Region east("us-east-1");
const Region west("us-west-2");
const Region europe("eu-west-1");

// GoogleTest builds a new fixture for each test, so the clock, the queue and the registry start
// fresh every time.
class PartitionsTest : public ::testing::Test {
  protected:
    // The clock and background are shared with the test body, which can move time or drain the
    // queue after the registry is built.
    std::shared_ptr<Partitions> registry(std::size_t held_limit = Partitions::default_held_limit) {
        return std::make_shared<Partitions>(RegionCatalog({east, west, europe}), clock, background,
                                            held_limit);
    }

    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{} + 1000s);
    std::shared_ptr<ManualBackground> background = std::make_shared<ManualBackground>();
};

using test_support::error_of;

TEST_F(PartitionsTest, HeldWorkWaitsAndRunsInCarryingOrderOnHeal) {
    auto partitions = registry();
    // The partition is named east to west while the work below goes west to east: a partition
    // blocks both directions.
    partitions->create("us-east-1", "us-west-2", PartitionMode::Hold);
    std::vector<int> ran;
    for (int i = 1; i <= 3; ++i) {
        // `i` is captured by value because the closures run after the loop has ended; `ran`
        // outlives them.
        EXPECT_EQ(partitions->carry(west, east, [&ran, i] { ran.push_back(i); }), Passage::Held);
    }
    // Draining the queue here shows that held work sits in the registry and not in the background.
    background->run_all();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(partitions->list().at(0).held, 3u);

    const Healed healed = partitions->heal(RegionPair(east, west));
    EXPECT_EQ(healed, (Healed{3, 0}));
    // Healing removes the partition at once, before the released work has run.
    EXPECT_TRUE(partitions->list().empty());
    background->run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(PartitionsTest, DroppedWorkIsCountedAndNeverRuns) {
    auto partitions = registry();
    partitions->create("us-east-1", "us-west-2", PartitionMode::Drop);
    int ran = 0;
    EXPECT_EQ(partitions->carry(east, west, [&] { ++ran; }), Passage::Dropped);
    EXPECT_EQ(partitions->carry(west, east, [&] { ++ran; }), Passage::Dropped);
    // Counts a drop without any work attached, so the total is two carried pieces plus this one:
    // 3.
    partitions->drop_noted(east, west);
    partitions->drop_noted(east, europe);  // no partition there: nothing counted
    EXPECT_EQ(partitions->list().at(0).dropped, 3u);
    EXPECT_EQ(partitions->heal(RegionPair(west, east)), (Healed{0, 3}));
    background->run_all();
    EXPECT_EQ(ran, 0);
}

TEST_F(PartitionsTest, OpenWorkIsCheckedAgainWhenItStarts) {
    auto partitions = registry();
    int ran = 0;
    // Open is only the answer at submission; the work is queued and has not started.
    EXPECT_EQ(partitions->carry(east, west, [&] { ++ran; }), Passage::Open);
    EXPECT_EQ(partitions->carry(east, europe, [&] { ++ran; }), Passage::Open);
    // A partition made between submission and start still catches the first piece of work.
    partitions->create("us-west-2", "us-east-1", PartitionMode::Hold);
    background->run_all();
    // Only the work for europe ran. The piece for west met the new partition at its start and
    // moved into the hold queue, from where the heal below releases it.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(partitions->list().at(0).held, 1u);
    partitions->heal(RegionPair(east, west));
    background->run_all();
    EXPECT_EQ(ran, 2);
}

TEST_F(PartitionsTest, ReleasedWorkMeetsAPartitionMadeInTheMeantime) {
    auto partitions = registry();
    partitions->create("us-east-1", "us-west-2", PartitionMode::Hold);
    int ran = 0;
    partitions->carry(east, west, [&] { ++ran; });
    // Heal queues the released work without running it, which leaves room to create the next
    // partition before run_all.
    partitions->heal(RegionPair(east, west));
    partitions->create("us-east-1", "us-west-2", PartitionMode::Drop);
    background->run_all();
    EXPECT_EQ(ran, 0);
    // The drop is counted on the new partition, since the one that held the work is gone.
    EXPECT_EQ(partitions->list().at(0).dropped, 1u);
}

TEST_F(PartitionsTest, ReleasedWorkRunsInTheContextOfTheRequestThatCarriedIt) {
    auto partitions = registry();
    partitions->create("us-east-1", "us-west-2", PartitionMode::Hold);
    std::string seen;
    {
        // Both scopes close before run_all, so the id seen by the work has to come from the
        // context stored when it was carried. Work that took the healer's context would report
        // "req-healer".
        context::ContextScope scope({"req-carrier", {}, "us-east-1"});
        partitions->carry(east, west, [&] { seen = context::context().request_id; });
    }
    {
        context::ContextScope scope({"req-healer", {}, "us-east-1"});
        partitions->heal(RegionPair(east, west));
    }
    background->run_all();
    EXPECT_EQ(seen, "req-carrier");
}

TEST_F(PartitionsTest, AFullHoldQueueRefusesNewWork) {
    // A limit of 2 lets the third carry hit the bound.
    auto partitions = registry(2);
    partitions->create("us-east-1", "us-west-2", PartitionMode::Hold);
    partitions->carry(east, west, [] {});
    partitions->carry(east, west, [] {});
    const AwsError error = error_of([&] { partitions->carry(east, west, [] {}); });
    EXPECT_EQ(error.code, "PartitionBacklogFull");
    EXPECT_EQ(error.status, 503);
    // The refusal is reported to the caller by the exception alone: the third piece is neither
    // held nor counted as dropped.
    EXPECT_EQ(partitions->list().at(0).held, 2u);
    EXPECT_EQ(partitions->list().at(0).dropped, 0u);
}

TEST_F(PartitionsTest, HeldWorkIsDiscardedWhenTheRegistryGoes) {
    auto partitions = registry();
    int ran = 0;
    partitions->carry(east, west, [&] { ++ran; });  // gated, not started yet
    partitions->create("us-east-1", "eu-west-1", PartitionMode::Hold);
    partitions->carry(east, europe, [&] { ++ran; });
    // Gives up the test's only reference. One piece is then still queued in the background and one
    // was in the hold queue; draining the queue afterwards must run neither.
    partitions.reset();
    background->run_all();
    EXPECT_EQ(ran, 0);
}

TEST_F(PartitionsTest, AdmitsAnswersByThePartitionBetweenTheRegions) {
    auto partitions = registry();
    // Creates east-west and east-europe, both Drop; with the next line all three pairs of the
    // catalog are partitioned.
    partitions->isolate("us-east-1", PartitionMode::Drop);
    partitions->create("us-west-2", "eu-west-1", PartitionMode::Hold);
    EXPECT_EQ(partitions->admits(east, east), Passage::Open);
    EXPECT_EQ(partitions->admits(west, east), Passage::Dropped);
    EXPECT_EQ(partitions->admits(east, europe), Passage::Dropped);
    EXPECT_EQ(partitions->admits(europe, west), Passage::Held);
    // A region outside the catalog has no partition and is let through, not refused.
    EXPECT_EQ(partitions->admits(west, Region("ap-south-1")), Passage::Open);

    partitions->note_blocked(RegionPair(west, europe));
    partitions->note_blocked(RegionPair(west, Region("ap-south-1")));
    // Index 1 shows that the list is not in creation order, where this pair would come last at
    // index 2.
    EXPECT_EQ(partitions->list().at(1).blocked_requests, 1u);  // eu-west-1 and us-west-2
}

TEST_F(PartitionsTest, CreatingAgainFindsThePartitionAndAnotherModeConflicts) {
    auto partitions = registry();
    const Created first = partitions->create("us-east-1", "us-west-2", PartitionMode::Hold);
    EXPECT_FALSE(first.existed);
    // Moving the clock makes a newly stamped partition distinguishable from the first one, so
    // equal creation times prove that nothing was replaced.
    clock->advance(5s);
    const Created again = partitions->create("us-east-1", "us-west-2", PartitionMode::Hold);
    EXPECT_TRUE(again.existed);
    EXPECT_EQ(again.partition.created_at, first.partition.created_at);

    const AwsError conflict =
        error_of([&] { partitions->create("us-west-2", "us-east-1", PartitionMode::Drop); });
    EXPECT_EQ(conflict.code, "PartitionModeConflict");
    EXPECT_EQ(conflict.message, "Heal the partition before changing its mode");
    EXPECT_EQ(conflict.status, 409);

    EXPECT_EQ(
        error_of([&] { partitions->create("us-east-1", "us-east-1", PartitionMode::Hold); }).code,
        "SameRegion");
    EXPECT_EQ(
        error_of([&] { partitions->create("us-east-1", "mars-1", PartitionMode::Hold); }).code,
        "InvalidRegion");
}

TEST_F(PartitionsTest, IsolateCreatesOnePartitionPerOtherRegionOrNone) {
    auto partitions = registry();
    partitions->create("us-west-2", "eu-west-1", PartitionMode::Hold);
    // The west-europe partition is Hold, so isolating europe with Drop conflicts on that pair.
    // East comes earlier in the catalog, so the conflict has to be found before the east-europe
    // partition is created.
    EXPECT_EQ(error_of([&] { partitions->isolate("eu-west-1", PartitionMode::Drop); }).code,
              "PartitionModeConflict");
    EXPECT_EQ(partitions->list().size(), 1u) << "a refused isolate creates nothing";

    const auto created = partitions->isolate("us-west-2", PartitionMode::Hold);
    // ASSERT stops the test here on a wrong size, before the elements are indexed.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].partition.a, east);  // catalog order: us-east-1, then eu-west-1
    EXPECT_FALSE(created[0].existed);
    EXPECT_EQ(created[1].partition.a, europe);
    EXPECT_TRUE(created[1].existed);

    Partitions lonely(RegionCatalog({east}), clock, background);
    EXPECT_TRUE(lonely.isolate("us-east-1", PartitionMode::Hold).empty());
}

TEST_F(PartitionsTest, HealRegionHealsEveryPartitionOfTheRegion) {
    auto partitions = registry();
    partitions->isolate("us-east-1", PartitionMode::Hold);
    int ran = 0;
    partitions->carry(east, west, [&] { ++ran; });
    partitions->carry(europe, east, [&] { ++ran; });
    // One piece was held in each direction on two different partitions; the result adds up both.
    EXPECT_EQ(partitions->heal_region("us-east-1"), (Healed{2, 0}));
    background->run_all();
    EXPECT_EQ(ran, 2);

    // Healing the same region a second time is an error, not an empty result.
    const AwsError missing = error_of([&] { partitions->heal_region("us-east-1"); });
    EXPECT_EQ(missing.code, "PartitionNotFound");
    EXPECT_EQ(missing.message, "No matching partition exists");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(error_of([&] { partitions->heal(RegionPair(east, west)); }).code,
              "PartitionNotFound");
}

TEST(OpenLink, LetsEverythingPass) {
    auto background = std::make_shared<ManualBackground>();
    link::OpenLink open(background);
    EXPECT_EQ(open.admits(Region("us-east-1"), Region("us-east-1")), Passage::Open);
    // Region names are not looked up in any catalog here, so an unknown one passes as well.
    EXPECT_EQ(open.admits(Region("nowhere"), Region("us-east-1")), Passage::Open);
    bool ran = false;
    EXPECT_EQ(open.carry(Region("a"), Region("b"), [&] { ran = true; }), Passage::Open);
    background->run_all();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quoravin::services::partitions

namespace quoravin::services::partitions {
namespace {

// Work carried from many threads while partitions come and go is run exactly once or counted as
// dropped, never lost and never run twice.
TEST(PartitionsUnderLoad, EveryPieceOfWorkRunsOnceOrIsCountedDropped) {
    // Declared first and so destroyed last: the runner keeps using the pool until it is gone
    // itself.
    background::ElasticPool pool;
    auto runner = std::make_shared<background::RuntimeBackground>(pool);
    auto partitions = std::make_shared<Partitions>(RegionCatalog({east, west}),
                                                   std::make_shared<clock::ManualClock>(), runner);
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::atomic<int> ran{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> carrying{true};
    std::thread toggler([&] {
        // Each round ends with a heal, so once the toggler has been joined no partition is left to
        // hold work or to keep an uncollected drop count.
        for (int round = 0; carrying; ++round) {
            const auto mode = round % 2 == 0 ? PartitionMode::Hold : PartitionMode::Drop;
            partitions->create("us-east-1", "us-west-2", mode);
            std::this_thread::yield();
            dropped += partitions->heal(RegionPair(east, west)).dropped;
        }
    });
    std::vector<std::thread> carriers;
    for (int t = 0; t < kThreads; ++t) {
        carriers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) partitions->carry(east, west, [&] { ++ran; });
        });
    }
    // The carriers finish first, so partitions keep changing for as long as work is being
    // submitted.
    for (auto& carrier : carriers) carrier.join();
    carrying = false;
    toggler.join();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Released or queued work may still be running on the pool. The wait ends when 4 * 500 = 2000
    // pieces are accounted for; the deadline keeps lost work from hanging the test.
    while (ran + dropped < kThreads * kEach && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // Gives a piece that runs twice time to push the sum above 2000, which the loop above would
    // not notice.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran + dropped, static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace quoravin::services::partitions
