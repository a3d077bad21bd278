#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/dynamodb/catalog/catalog.hpp"
#include "services/dynamodb/replicas/replication.hpp"
#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::replicas {
namespace {

using namespace test_support::ddb;
using catalog::Catalog;
using group::GroupVersion;
using group::Members;
using models::dynamodb::replicas::MultiRegionConsistency;
using models::dynamodb::replicas::ReplicaDescription;
using models::dynamodb::replicas::WriteVersion;
using models::dynamodb::table::TableStatus;
using models::dynamodb::ttl::WriteOrigin;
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
};

const Region east("us-east-1");
const Region europe("eu-west-1");
const Region west("us-west-2");

struct ThreeRegions {
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<QueuedLink> link = std::make_shared<QueuedLink>();
    std::shared_ptr<Catalog> tables = std::make_shared<Catalog>();
    std::shared_ptr<replication::Replication> replication =
        std::make_shared<replication::Replication>(tables, link, clock);
    group::SharedGroup group;

    explicit ThreeRegions(TableStatus europe_status = TableStatus::ACTIVE) {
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
            TableState state(std::move(description));
            state.replica.emplace(group, replication);
            tables->claim(std::move(state));
        }
    }

    SharedTable table(const Region& region) const { return tables->find(region, "Music"); }

    table_state::Change put(const Region& region, const std::string& title,
                            const std::string& note) {
        auto item = song("A", title);
        item["Note"] = s(note);
        return table(region)->lock()->commit(key("A", title), stored(item), WriteOrigin::User);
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
        const auto change = locked->apply_replicated(write(step.note, step.version));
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
    const auto contents = regions.table(east)->read()->replica_contents();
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
