/*
 * Tests the parts that keep a global table's replicas in agreement: which replicated write wins,
 * how a backfill from several sources is folded, how a group tracks its members' statuses, and the
 * error texts. The rule for a single write is checked first, because the fold test then uses it in
 * a small model that applies writes one at a time. The fold must leave a target in the same state
 * as that model. Versions are built as offsets from one fixed instant, so no result depends on the
 * time of the run.
 */
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/replicas/backfill_fold.hpp"
#include "services/dynamodb/table_state/group.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas {
namespace {

using namespace std::chrono_literals;
using group::GroupStatus;
using replication::ReplicatedWrite;
using replication::takes;
using group::GroupVersion;
using group::Members;
using group::ReplicaGroup;
using VersionTime = models::date_time::Instant;
namespace value = models::dynamodb::value;

const VersionTime replica_t0{std::chrono::seconds(1'700'000'000)};

// A version is an instant plus the region that wrote it; the region decides between writes of the
// same instant. Taking nanoseconds lets callers pass microseconds without a cast.
WriteVersion at(const char* region, std::chrono::nanoseconds offset) {
    return WriteVersion{Region(region), replica_t0 + offset};
}

StoredItemPtr replica_item(const std::string& id, const std::string& note) {
    return StoredItem::make({{"id", value::S{id}}, {"note", value::S{note}}});
}

// Must use the same id as the item it goes with; the second part is empty because these items have
// no sort key.
PrimaryKey replica_key(const std::string& id) { return PrimaryKey{{value::S{id}}, std::nullopt}; }

// A null note makes a deletion: the item is null, and the key alone tells which item is meant. An
// empty version makes an unversioned write.
ReplicatedWrite replica_write(const std::string& id, const char* note,
                              std::optional<WriteVersion> version) {
    return ReplicatedWrite{note ? replica_item(id, note) : nullptr, std::move(version),
                           replica_key(id)};
}

// Until a version is recorded, whatever comes is taken, even an unversioned write. After that a
// write needs a strictly greater version, so delivering the same write twice changes nothing the
// second time.
TEST(ReplicatedWriteTakes, NewerVersionOnlyOnceOneIsRecorded) {
    struct Case {
        const char* name;
        std::optional<WriteVersion> have;
        std::optional<WriteVersion> incoming;
        bool taken;
    };
    // Ties at 2us show both sides of the region rule: us-east-1 against itself is refused, while
    // us-west-2 sorts later and is taken.
    const std::vector<Case> cases = {
        {"nothing recorded, unversioned", std::nullopt, std::nullopt, true},
        {"nothing recorded, versioned", std::nullopt, at("us-east-1", 1us), true},
        {"older", at("us-east-1", 2us), at("us-west-2", 1us), false},
        {"equal", at("us-east-1", 2us), at("us-east-1", 2us), false},
        {"newer", at("us-east-1", 2us), at("eu-west-1", 3us), true},
        {"same instant, later region", at("us-east-1", 2us), at("us-west-2", 2us), true},
        {"unversioned after a recorded one", at("us-east-1", 2us), std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(takes(c.have, replica_write("a", "x", c.incoming)), c.taken) << c.name;
}

// The target as applying writes one at a time leaves it: items and recorded versions.
struct SequentialReplica {
    std::map<PrimaryKey, StoredItemPtr> items;
    // Kept apart from the items, since a deleted key has a version but no item, and a key written
    // without a version has an item but no entry here.
    std::map<PrimaryKey, WriteVersion> versions;

    void apply(const ReplicatedWrite& write) {
        const auto found = versions.find(write.key);
        const std::optional<WriteVersion> have =
            found == versions.end() ? std::nullopt : std::optional(found->second);
        // A refused write must touch neither map; otherwise an older item could end up under a
        // newer version.
        if (!takes(have, write)) return;
        // An unversioned write records nothing, so a later unversioned write to the same key is
        // taken too. This is how b-use replaces b-eu.
        if (write.version) versions.insert_or_assign(write.key, *write.version);
        // A deletion erases the item but its version stays. For key f the deletion at 9us thus
        // still refuses f-use at 8us.
        if (write.item)
            items.insert_or_assign(write.key, write.item);
        else
            items.erase(write.key);
    }
};

// Folding first and applying the result must equal applying each source in turn, whatever the
// target held before. From an empty target the model ends with items a to e and with versions for
// a, c, d, e and f.
TEST(FoldBackfill, EndsAsSequentialApplication) {
    const auto v = [](const char* region, int micros) {
        return std::optional(at(region, std::chrono::microseconds(micros)));
    };
    // Three sources in region order; keys a to f cover older, newer, equal, unversioned and
    // deleted items across them.
    const std::vector<std::vector<ReplicatedWrite>> sources = {
        {replica_write("a", "a-eu", v("eu-west-1", 5)), replica_write("b", "b-eu", std::nullopt),
         replica_write("c", "c-eu", v("eu-west-1", 1)), replica_write("e", "e-eu", std::nullopt),
         replica_write("f", nullptr, v("eu-west-1", 9))},
        {replica_write("a", "a-use", v("us-east-1", 3)), replica_write("b", "b-use", std::nullopt),
         replica_write("c", "c-use", std::nullopt), replica_write("d", "d-use", v("us-east-1", 2)),
         replica_write("e", "e-use", v("us-east-1", 4)), replica_write("f", "f-use", v("us-east-1", 8))},
        {replica_write("a", "a-usw", v("us-west-2", 5)), replica_write("c", "c-usw", v("us-west-2", 1)),
         replica_write("d", "d-usw", v("us-west-2", 2)), replica_write("e", "e-usw", std::nullopt)},
    };
    // Targets that already recorded traffic before the backfill, or nothing at all.
    std::vector<SequentialReplica> starts(2);
    // At 6us this is newer than each backfilled write of a, the latest being at 5us, so a-live has
    // to survive.
    starts[1].versions.emplace(replica_key("a"), *v("ap-south-1", 6));
    starts[1].items.emplace(replica_key("a"), replica_item("a", "a-live"));
    // At 1us this ties with the versioned writes of c. The one from us-west-2 sorts after
    // us-east-1 and replaces c-live, while the unversioned c-use is refused.
    starts[1].versions.emplace(replica_key("c"), *v("us-east-1", 1));
    starts[1].items.emplace(replica_key("c"), replica_item("c", "c-live"));

    for (std::size_t s = 0; s < starts.size(); ++s) {
        SequentialReplica sequential = starts[s];
        for (const auto& source : sources)
            for (const auto& write : source) sequential.apply(write);
        // Starts from its own copy of the same state, so the two runs can't affect each other.
        SequentialReplica folded = starts[s];
        // Folded writes still pass through takes, so the fold can't override newer traffic that
        // the target has recorded.
        for (const auto& write : fold_backfill(sources)) folded.apply(write);

        // Comparing versions as well as items matters: a lost deletion version for f would leave
        // the items equal now but let an older write bring f back later.
        EXPECT_EQ(folded.versions, sequential.versions) << "start " << s;
        // With equal sizes, finding each sequential key in the folded map also proves that the
        // folded map has no extra keys.
        ASSERT_EQ(folded.items.size(), sequential.items.size()) << "start " << s;
        for (const auto& [key, item] : sequential.items)
            EXPECT_TRUE(models::dynamodb::same_item(folded.items.at(key), item)) << "start " << s;
    }
    // Spot checks of the rule on the empty target.
    const auto folded = fold_backfill(sources);
    // One write per key, in key order: d is at index 3 although the first source has no d.
    ASSERT_EQ(folded.size(), 6u);
    // a-eu and a-usw are both at 5us, so the later region wins; a-use at 3us is older.
    EXPECT_EQ(folded[0].item->item.at("note"), value::AttributeValue(value::S{"a-usw"}));
    // No write of b has a version, so the last source that holds b wins.
    EXPECT_EQ(folded[1].item->item.at("note"), value::AttributeValue(value::S{"b-use"}));
    // The versioned e-use replaces the unversioned e-eu and then refuses the unversioned e-usw.
    EXPECT_EQ(folded[4].item->item.at("note"), value::AttributeValue(value::S{"e-use"}));
    // The deletion is kept as a write with a null item; dropping it would leave an old f in place
    // on a target that has one.
    EXPECT_EQ(folded[5].item, nullptr);
}

ReplicaDescription member(const char* region, TableStatus status) {
    ReplicaDescription description;
    description.region = Region(region);
    description.status = status;
    return description;
}

// One member in each of three statuses, so a single group shows which statuses each query counts.
ReplicaGroup three_members() {
    Members members;
    for (const auto& description :
         {member("us-east-1", TableStatus::ACTIVE), member("eu-west-1", TableStatus::CREATING),
          member("us-west-2", TableStatus::DELETING)})
        members.replicas.emplace(description.region, description);
    return ReplicaGroup("Music", std::move(members), replica_t0, GroupVersion::V2019_11_21,
                        models::dynamodb::replicas::MultiRegionConsistency::EVENTUAL);
}

std::vector<Region> regions_of(std::initializer_list<const char*> names) {
    std::vector<Region> out;
    for (const auto* name : names) out.emplace_back(name);
    return out;
}

TEST(ReplicaGroup, MembersByStatus) {
    auto group = three_members();
    // Region order, not the order of insertion, which began with us-east-1.
    EXPECT_EQ(group.regions(), regions_of({"eu-west-1", "us-east-1", "us-west-2"}));
    // DELETING members get no writes; CREATING ones do.
    EXPECT_EQ(group.targets(Region("us-east-1")), regions_of({"eu-west-1"}));
    // A member that is being deleted can still be the source of writes; it is just not a target.
    EXPECT_EQ(group.targets(Region("us-west-2")), regions_of({"eu-west-1", "us-east-1"}));
    // Leaves out eu-west-1 itself and the DELETING us-west-2.
    EXPECT_EQ(group.settled_others(Region("eu-west-1")), regions_of({"us-east-1"}));
    EXPECT_TRUE(group.has_others(Region("us-east-1")));

    // activate only from the expected status.
    group.activate(Region("eu-west-1"), TableStatus::UPDATING);
    EXPECT_EQ(group.replica(Region("eu-west-1"))->status, TableStatus::CREATING);
    group.activate(Region("eu-west-1"), TableStatus::CREATING);
    EXPECT_EQ(group.replica(Region("eu-west-1"))->status, TableStatus::ACTIVE);
    // Activating a region without a member does nothing and, above all, does not create one.
    group.activate(Region("ap-south-1"), TableStatus::CREATING);
    EXPECT_FALSE(group.replica(Region("ap-south-1")));

    // The view leaves out the viewer and lists the others in region order.
    const auto view = group.view(Region("eu-west-1"));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->replicas.size(), 2u);
    EXPECT_EQ(view->replicas[0].region, Region("us-east-1"));
    EXPECT_EQ(view->replicas[1].region, Region("us-west-2"));
    EXPECT_TRUE(view->version_2019);
    EXPECT_EQ(view->consistency, models::dynamodb::replicas::MultiRegionConsistency::EVENTUAL);

    // Even a DELETING member counts as another; once the others are gone, nothing is shown.
    group.remove(Region("eu-west-1"));
    EXPECT_TRUE(group.has_others(Region("us-east-1")));
    group.remove(Region("us-west-2"));
    // Removing a region a second time is harmless.
    group.remove(Region("us-west-2"));
    EXPECT_FALSE(group.has_others(Region("us-east-1")));
    EXPECT_FALSE(group.view(Region("us-east-1")));

    // put replaces the member of its region.
    auto changed = member("us-east-1", TableStatus::UPDATING);
    changed.kms_key = "alias/k";
    // us-east-1 is already a member here, so this tests replacement, and the comparison below
    // covers the whole description.
    group.put(changed);
    EXPECT_EQ(group.replica(Region("us-east-1")), changed);
}

// The group's counterpart of activate: a caller names the status it expects to end, so a late
// settle for CREATING can't finish an update that has begun since.
TEST(ReplicaGroup, SettleOnlyFromTheExpectedStatus) {
    auto group = three_members();
    group.set_status(GroupStatus::UPDATING);
    group.settle(GroupStatus::CREATING);
    EXPECT_EQ(group.status(), GroupStatus::UPDATING);
    group.settle(GroupStatus::UPDATING);
    EXPECT_EQ(group.status(), GroupStatus::ACTIVE);
}

// Clients see these codes and texts, so they are compared exactly.
TEST(ReplicaMessages, Texts) {
    namespace messages = models::dynamodb::messages::replicas;
    struct Case {
        AwsError error;
        const char* code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {messages::replica_in_use("eu-west-1", TableStatus::ACTIVE), "ResourceInUseException",
         "Attempt to change a resource which is still in use: Replica in region eu-west-1 is "
         "being updated"},
        {messages::replica_in_use("eu-west-1", TableStatus::DELETING), "ResourceInUseException",
         "Attempt to change a resource which is still in use: Replica in region eu-west-1 is "
         "being deleted"},
        {messages::replica_table_exists("Music", "eu-west-1"), "ValidationException",
         "One or more parameter values were invalid: Table Music already exists in region "
         "eu-west-1"},
        {messages::replica_stream_required("Music", "us-east-1"), "ValidationException",
         "One or more parameter values were invalid: Table Music in region us-east-1 must have "
         "DynamoDB Streams enabled with StreamViewType NEW_AND_OLD_IMAGES"},
        {messages::replicated_table_delete("Music"), "ValidationException",
         "Table Music is a replica of a global table; remove its replicas before deleting it"},
        {messages::global_member_not_found("Music", "eu-west-1"), "TableNotFoundException",
         "Table not found: Music in region eu-west-1"},
        {messages::not_supported_yet("ReplicaUpdates"), "ValidationException",
         "One or more parameter values were invalid: ReplicaUpdates are not supported by "
         "quoravin yet"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.message, c.message);
        // Each of these errors has status 400, including the two for resources in use and the one
        // for a member not found.
        EXPECT_EQ(c.error.status, 400);
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::replicas
