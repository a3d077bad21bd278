#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/table_state/catalog.hpp"
#include "services/dynamodb/table_state/member_writes.hpp"
#include "services/dynamodb/table_state/replication.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/loops/pace.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::services::dynamodb::replicas {
namespace {

using namespace test_support::ddb;
using catalog::Catalog;
using group::GroupVersion;
using group::Members;
using replication::ReplicatedWrite;
using table_state::SharedTable;
using table_state::TableState;

// Keeps every delivery until the test runs it, so a test chooses the order of arrival.
class QueuedLink final : public partitions::link::RegionLink {
  public:
    struct Carried {
        Region source;
        Region target;
        background::Work work;
    };
    partitions::link::Passage admits(const Region&, const Region&) const override {
        return partitions::link::Passage::Open;
    }
    partitions::link::Passage carry(const Region& source, const Region& target,
                                    background::Work work) override {
        if (refusals > 0 && refused.contains(target)) {
            --refusals;
            throw AwsError("PartitionBacklogFull", "refused by the test", 503);
        }
        if (dropped.contains(target)) return partitions::link::Passage::Dropped;
        carried.push_back({source, target, std::move(work)});
        return partitions::link::Passage::Open;
    }
    void drop_noted(const Region&, const Region&) override {}

    // Runs what was carried (newest first when `reversed`), and anything that sends on.
    void deliver(bool reversed = false) {
        auto now = std::move(carried);
        carried.clear();
        if (reversed) std::reverse(now.begin(), now.end());
        for (auto& each : now) each.work();
    }
    std::vector<std::pair<std::string, std::string>> routes() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& each : carried) out.emplace_back(each.source.name(), each.target.name());
        return out;
    }

    std::vector<Carried> carried;
    // The next `refusals` hand-offs to a region of `refused` throw.
    std::set<Region> refused;
    int refusals = 0;
    // Hand-offs to these regions are dropped, as a drop-mode partition does.
    std::set<Region> dropped;
};

const Region east("us-east-1");
const Region europe("eu-west-1");
const Region west("us-west-2");

struct ThreeRegions {
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<QueuedLink> link = std::make_shared<QueuedLink>();
    std::shared_ptr<Catalog> tables = std::make_shared<Catalog>();
    std::shared_ptr<test_support::ManualBackground> runner =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<loops::ManualPace> pace = std::make_shared<loops::ManualPace>(clock);
    // What the replica lanes hold.
    std::shared_ptr<footprint::Footprint> lanes_memory =
        std::make_shared<footprint::Footprint>(1 << 20);
    std::shared_ptr<replication::Replication> replication;
    group::SharedGroup group;
    // The memory bound of the table in eu-west-1.
    std::shared_ptr<footprint::Footprint> europe_memory =
        std::make_shared<footprint::Footprint>(1 << 20);

    // With `paced`, failed hand-offs are tried again after a pause on `pace`.
    explicit ThreeRegions(TableStatus europe_status = TableStatus::ACTIVE, bool paced = false)
        : replication(paced ? std::make_shared<replication::Replication>(tables, link, clock,
                                                                         runner, pace, lanes_memory)
                            : std::make_shared<replication::Replication>(
                                  tables, link, clock, nullptr, nullptr, lanes_memory)) {
        Members members;
        for (const auto& [region, status] :
             {std::pair{east, TableStatus::ACTIVE}, std::pair{europe, europe_status},
              std::pair{west, TableStatus::ACTIVE}}) {
            ReplicaDescription member;
            member.region = region;
            member.status = status;
            members.replicas.emplace(region, member);
        }
        group = std::make_shared<group::ReplicaGroup>("Music", std::move(members), clock->now(),
                                                      GroupVersion::V2019_11_21,
                                                      MultiRegionConsistency::EVENTUAL);
        for (const auto& region : {east, europe, west}) {
            auto description = music_table(false);
            description.region = region;
            description.id = "music-" + region.name();
            TableState state(std::move(description), {},
                             region == europe ? europe_memory : nullptr);
            state.replica.emplace(group, replication);
            tables->claim(std::move(state));
        }
    }

    SharedTable table(const Region& region) const { return tables->find(region, "Music"); }

    models::dynamodb::Change put(const Region& region, const std::string& title,
                            const std::string& note) {
        auto item = song("A", title);
        item["Note"] = s(note);
        return table(region)->lock()->commit(key("A", title), stored(item), WriteOrigin::User);
    }

    // The status description of `member` as `region`'s table shows it, or "" when it has none.
    std::string member_status(const Region& region, const Region& member) const {
        const auto view = table(region)->read()->described().replicas;
        for (const auto& replica : view->replicas)
            if (replica.region == member) return replica.status_description.value_or("");
        return "";
    }

    // Runs the queued retry on a thread of its own, lets its pause pass and waits for it.
    void retry_after_pause() {
        ASSERT_EQ(runner->pending(), 1u);
        std::thread waiting([this] { runner->run_next(); });
        pace->await_waiting();
        pace->advance(replication::Replication::retry_pause);
        waiting.join();
    }

    // The Note of song A/title in the region, or "" when absent.
    std::string note(const Region& region, const std::string& title) const {
        const auto item = table(region)->read()->storage().find(key("A", title));
        if (!item) return "";
        return std::get<value::S>(item->item.at("Note")).value;
    }
};

using Routes = std::vector<std::pair<std::string, std::string>>;

TEST(ReplicaLink, WriteReachesEveryOtherMemberOnceAndIsNotSentOn) {
    ThreeRegions regions;
    regions.put(east, "one", "first");
    EXPECT_EQ(regions.link->routes(),
              (Routes{{"us-east-1", "eu-west-1"}, {"us-east-1", "us-west-2"}}));
    regions.link->deliver();
    EXPECT_EQ(regions.note(europe, "one"), "first");
    EXPECT_EQ(regions.note(west, "one"), "first");
    // The targets applied it without sending it on, and recorded the writer's version.
    EXPECT_TRUE(regions.link->carried.empty());
    const auto sent = regions.table(east)->read()->replica->version(key("A", "one"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(regions.table(europe)->read()->replica->version(key("A", "one")), sent);
}

TEST(ReplicaLink, UnchangedItemsSendNothing) {
    ThreeRegions regions;
    regions.put(east, "one", "first");
    regions.link->deliver();
    regions.put(east, "one", "first");
    regions.table(east)->lock()->commit(key("A", "missing"), nullptr, WriteOrigin::User);
    EXPECT_TRUE(regions.link->carried.empty());
    // A deletion that removes an item is sent.
    regions.table(east)->lock()->commit(key("A", "one"), nullptr, WriteOrigin::User);
    regions.link->deliver();
    EXPECT_EQ(regions.note(west, "one"), "");
}

TEST(ReplicaLink, WritesAreHandedOnOnceTheTableLockIsReleased) {
    ThreeRegions regions;
    {
        auto locked = regions.table(east)->lock();
        locked->commit(key("A", "one"), stored(song("A", "one")), WriteOrigin::User);
        locked->commit(key("A", "two"), stored(song("A", "two")), WriteOrigin::User);
        EXPECT_TRUE(regions.link->carried.empty());
    }
    EXPECT_EQ(regions.link->routes(),
              (Routes{{"us-east-1", "eu-west-1"}, {"us-east-1", "us-west-2"},
                      {"us-east-1", "eu-west-1"}, {"us-east-1", "us-west-2"}}));
}

TEST(ReplicaLink, DeletingMembersGetNothingCreatingOnesDo) {
    ThreeRegions deleting(TableStatus::DELETING);
    deleting.put(east, "one", "x");
    EXPECT_EQ(deleting.link->routes(), (Routes{{"us-east-1", "us-west-2"}}));

    ThreeRegions creating(TableStatus::CREATING);
    creating.put(east, "one", "x");
    EXPECT_EQ(creating.link->routes().size(), 2u);

    // A member that turns DELETING after a write gets none of the later ones.
    auto leaving = *creating.group->replica(europe);
    leaving.status = TableStatus::DELETING;
    creating.group->put(leaving);
    creating.put(east, "two", "x");
    EXPECT_EQ(creating.link->routes().size(), 3u);
    EXPECT_EQ(creating.link->routes().back(),
              (std::pair<std::string, std::string>{"us-east-1", "us-west-2"}));
}

TEST(ReplicaLink, SameInstantInTwoRegionsEndsWithTheLaterRegionEverywhere) {
    for (const bool reversed : {false, true}) {
        ThreeRegions regions;
        regions.put(east, "one", "from-east");
        regions.put(west, "one", "from-west");
        regions.link->deliver(reversed);
        for (const auto& region : {east, europe, west})
            EXPECT_EQ(regions.note(region, "one"), "from-west") << region.name() << reversed;
    }
}

TEST(ReplicaLink, SecondWriteWithinTheClockResolutionWinsEverywhere) {
    ThreeRegions regions;
    regions.put(east, "one", "older");
    regions.put(east, "one", "newer");
    regions.link->deliver(true);
    EXPECT_EQ(regions.note(europe, "one"), "newer");
    EXPECT_EQ(regions.note(west, "one"), "newer");
}

TEST(ReplicaLink, DeliveryToAnUnlinkedTableIsDropped) {
    ThreeRegions regions;
    regions.put(east, "one", "x");
    regions.table(europe)->lock()->replica.reset();
    regions.link->deliver();
    EXPECT_EQ(regions.note(europe, "one"), "");
    EXPECT_EQ(regions.note(west, "one"), "x");
}

// A hand-off that fails keeps the write at the head of its lane: the writes behind it wait, the
// target's description says it is behind, and the write is tried again (after the pause, or with
// the next write when there is no pace) until it lands; then the rest follow in order.
TEST(ReplicaLink, AFailedHandOffIsTriedAgainInOrderUntilItLands) {
    const std::string behind(group::behind_description);
    for (const bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced" : "with the next write");
        ThreeRegions regions(TableStatus::ACTIVE, paced);
        regions.link->refused = {europe};
        regions.link->refusals = 3;
        regions.put(east, "one", "first");
        regions.put(east, "two", "second");
        regions.link->deliver();
        EXPECT_EQ(regions.note(west, "one"), "first");
        EXPECT_EQ(regions.note(west, "two"), "second");
        EXPECT_EQ(regions.note(europe, "one"), "");
        EXPECT_EQ(regions.note(europe, "two"), "");
        EXPECT_EQ(regions.member_status(east, europe), behind);
        EXPECT_EQ(regions.member_status(west, europe), behind);
        EXPECT_EQ(regions.member_status(east, west), "");

        if (paced) {
            regions.retry_after_pause();  // refused again
            regions.link->deliver();
            EXPECT_EQ(regions.note(europe, "one"), "");
            regions.retry_after_pause();
        } else {
            // Each write first hands the head over again: at the second write that was refused
            // once more; at this one it passes.
            regions.put(east, "three", "third");
            regions.link->deliver();
            EXPECT_EQ(regions.note(europe, "one"), "first");
            // The third write passed the link but waits behind the second, handed over again.
            EXPECT_EQ(regions.note(europe, "three"), "");
        }
        while (!regions.link->carried.empty()) regions.link->deliver();
        EXPECT_EQ(regions.note(europe, "one"), "first");
        EXPECT_EQ(regions.note(europe, "two"), "second");
        if (!paced) {
            EXPECT_EQ(regions.note(europe, "three"), "third");
        }
        EXPECT_EQ(regions.member_status(east, europe), "");
        EXPECT_EQ(regions.member_status(west, europe), "");
        EXPECT_TRUE(regions.link->carried.empty());
        EXPECT_EQ(regions.runner->pending(), 0u);
    }
}

// The writes a lane holds count against the service's memory while their hand-off keeps
// failing, and are given back as they land.
TEST(ReplicaLink, QueuedWritesHoldTheirBytesUntilTheyLand) {
    ThreeRegions regions(TableStatus::ACTIVE, true);
    regions.link->refused = {europe};
    regions.link->refusals = 1000;
    std::uint64_t bytes = 0;
    for (const auto* title : {"one", "two", "three"}) {
        bytes += regions.put(east, title, std::string(100, 'n')).new_item->bytes;
    }
    regions.link->deliver();
    EXPECT_EQ(regions.note(west, "three"), std::string(100, 'n'));
    // West has them all; the lane to Europe holds the three.
    EXPECT_EQ(regions.lanes_memory->used(), bytes);
    regions.retry_after_pause();
    EXPECT_EQ(regions.lanes_memory->used(), bytes);
    regions.link->refusals = 0;
    regions.retry_after_pause();
    while (!regions.link->carried.empty()) regions.link->deliver();
    EXPECT_EQ(regions.note(europe, "three"), std::string(100, 'n'));
    EXPECT_EQ(regions.lanes_memory->used(), 0u);
}

// A write its target cannot take yet (its memory is full) stays at the head and lands once the
// target can take it.
TEST(ReplicaLink, AWriteTheTargetRefusesLandsOnceItCanTakeIt) {
    ThreeRegions regions(TableStatus::ACTIVE, true);
    regions.europe_memory->force(1 << 20);
    regions.put(east, "one", "first");
    regions.put(east, "two", "second");
    regions.link->deliver();
    EXPECT_EQ(regions.note(europe, "one"), "");
    EXPECT_EQ(regions.member_status(east, europe), std::string(group::behind_description));
    regions.europe_memory->force(-(1 << 20));
    regions.retry_after_pause();
    EXPECT_EQ(regions.note(europe, "one"), "first");
    EXPECT_EQ(regions.note(europe, "two"), "second");
    EXPECT_EQ(regions.member_status(east, europe), "");
    EXPECT_EQ(regions.runner->pending(), 0u);
}

// A failed write is given up, and its lane is no longer behind, when its target leaves the
// group or a partition drops it when it is tried again.
TEST(ReplicaLink, AFailedWriteIsGivenUpWhenItsTargetLeavesOrAPartitionDropsIt) {
    const std::vector<std::pair<const char*, std::function<void(ThreeRegions&)>>> cases = {
        {"target unlinked", [](ThreeRegions& r) { r.table(europe)->lock()->replica.reset(); }},
        {"dropped", [](ThreeRegions& r) { r.link->dropped = {europe}; }},
    };
    for (const auto& [name, leave] : cases) {
        SCOPED_TRACE(name);
        ThreeRegions regions(TableStatus::ACTIVE, true);
        regions.link->refused = {europe};
        regions.link->refusals = 1;
        regions.put(east, "one", "first");
        regions.link->deliver();
        EXPECT_EQ(regions.member_status(west, europe), std::string(group::behind_description));
        leave(regions);
        regions.retry_after_pause();
        regions.link->deliver();
        EXPECT_EQ(regions.note(europe, "one"), "");
        EXPECT_EQ(regions.member_status(west, europe), "");
        EXPECT_TRUE(regions.link->carried.empty());
        EXPECT_EQ(regions.runner->pending(), 0u);
    }
}

TEST(ApplyReplicated, OnlyNewerVersionsOnceOneIsRecorded) {
    ThreeRegions regions;
    const auto t = regions.clock->now();
    const auto write = [&](const char* note, std::optional<WriteVersion> version) {
        auto item = song("A", "one");
        item["Note"] = s(note);
        return ReplicatedWrite{stored(item), std::move(version), key("A", "one")};
    };
    struct Step {
        const char* note;
        std::optional<WriteVersion> version;
        bool applied;
    };
    const std::vector<Step> steps = {
        {"unversioned first", std::nullopt, true},
        {"versioned", WriteVersion{east, t}, true},
        {"older", WriteVersion{west, t - std::chrono::microseconds(1)}, false},
        {"equal", WriteVersion{east, t}, false},
        {"unversioned later", std::nullopt, false},
        {"same instant, later region", WriteVersion{west, t}, true},
    };
    auto locked = regions.table(europe)->lock();
    for (const auto& step : steps) {
        const auto change = apply_replicated(*locked, write(step.note, step.version));
        EXPECT_EQ(change.has_value(), step.applied) << step.note;
    }
    EXPECT_EQ(std::get<value::S>(locked->storage().find(key("A", "one"))->item.at("Note")).value,
              "same instant, later region");
    EXPECT_TRUE(regions.link->carried.empty());
}

TEST(ReplicaContents, ItemsWithTheirVersionsThenDeletions) {
    ThreeRegions regions;
    regions.put(east, "one", "x");
    regions.put(east, "two", "y");
    regions.table(east)->lock()->commit(key("A", "one"), nullptr, WriteOrigin::User);
    const auto contents = replica_contents(*regions.table(east)->read());
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[0].key, key("A", "two"));
    EXPECT_TRUE(contents[0].item && contents[0].version);
    EXPECT_EQ(contents[1].key, key("A", "one"));
    EXPECT_FALSE(contents[1].item);
    EXPECT_TRUE(contents[1].version);
}

TEST(Described, ShowsTheOtherMembersOnly) {
    ThreeRegions regions;
    const auto view = regions.table(europe)->read()->described().replicas;
    ASSERT_TRUE(view);
    ASSERT_EQ(view->replicas.size(), 2u);
    EXPECT_EQ(view->replicas[0].region, east);
    EXPECT_EQ(view->replicas[1].region, west);
    regions.group->remove(east);
    regions.group->remove(west);
    EXPECT_FALSE(regions.table(europe)->read()->described().replicas);
    EXPECT_FALSE(TableState(music_table(false)).described().replicas);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::replicas
