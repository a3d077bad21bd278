/*
 * Checks the catalog mostly through the public methods of Rds, run over doubles, and in one case
 * by calling drop_group on a bare region state. Records are usually put straight into the state,
 * then an operation is called and its result or refusal is compared, often along with a copy of
 * the state taken afterwards. Refusals are compared whole, by code, message and HTTP status, so a
 * reworded message fails here. Background jobs run when a test asks for it, which lets a test look
 * at the moment between a reply and its cleanup.
 */
#include "services/rds/catalog.hpp"

#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/rds/service.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/rds_doubles.hpp"
#include "test_support/rds_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::rds::catalog {
namespace {
namespace catalog_cases {

using models::rds::DbInstance;
using models::rds::DbStatus;
using models::rds::NewSubnetGroup;
using models::region::Region;
using service::Rds;
using test_support::Refusal;
using test_support::refusal_of;
using Tags = std::vector<Tag>;
using Texts = std::vector<std::string>;

// The region, the account and the ARN prefix have to agree, since an ARN of another region or
// account is refused before any record is looked up.
const Region region{"us-east-1"};
const std::string account = "000000000000";
const std::string prefix = "arn:aws:rds:us-east-1:000000000000:";

// The service over doubles; background work waits until the test runs it.
struct Served : test_support::RdsWorld {
    // Runs before the members and the base are destroyed, so jobs that a test left waiting are
    // dropped while the service and its doubles still exist.
    ~Served() { background->discard_pending(); }

    // Writes the record straight into the state, with no validation, and replaces one of the same
    // identifier. The identifier must already be lower case, as lookups by the service use lowered
    // names.
    void put(DbInstance instance) const {
        rds->state().with(region, [&](state::RegionState& state) {
            state.instances[instance.identifier] = instance;
        });
    }
    void put(DbSnapshot snapshot) const {
        rds->state().with(region, [&](state::RegionState& state) {
            state.snapshots[snapshot.identifier] = snapshot;
        });
    }
    // A full copy made under the lock; later changes to the service do not show in it, so it can
    // serve as the "before" of a comparison.
    state::RegionState copy() const {
        return rds->state().with(region, [](state::RegionState& state) { return state; });
    }

    // Being a member of the derived struct, the service is built after the doubles in the base and
    // destroyed before them.
    std::unique_ptr<Rds> rds = make(models::config::RdsConfig{{}, "127.0.0.1"});
};

// Without a group the instance names none, which is what drop_group must pass over.
DbInstance instance(const std::string& identifier, DbStatus status = DbStatus::available,
                    std::optional<std::string> group = std::nullopt) {
    DbInstance made;
    made.identifier = identifier;
    made.arn = prefix + "db:" + identifier;
    made.status = status;
    made.subnet_group_name = std::move(group);
    return made;
}

// The volume name is derived from the identifier, so the deletion test can predict the volume to
// be removed: "final-1" gives "quoravin-rds-db-final-1". The instance named need not exist.
DbSnapshot snapshot(const std::string& identifier, const std::string& of) {
    DbSnapshot made;
    made.identifier = identifier;
    made.arn = prefix + "snapshot:" + identifier;
    made.instance_identifier = of;
    made.volume_name = "quoravin-rds-db-" + identifier;
    return made;
}

// Valid apart from what the caller passes, so a refusal can be traced to the name or the subnets
// under test.
NewSubnetGroup group_request(std::string name, Texts subnets = {"subnet-1", "subnet-2"}) {
    return NewSubnetGroup{std::move(name), "d", std::move(subnets), {{"k", "v"}}};
}

// Keeps the order of the selection, so comparing the result checks the sorting as well.
Texts identifiers(const std::vector<DbSnapshot>& snapshots) {
    Texts out;
    for (const auto& taken : snapshots) out.push_back(taken.identifier);
    return out;
}

// Each refused ARN departs from an accepted one in a particular part: region, account, kind,
// letter case, an extra colon or a missing name. Letter case is forgiven in the resource name
// alone.
TEST(RdsCatalog, TargetsNameResourcesOfThisAccountAndRegionOnly) {
    const struct {
        std::string arn;
        std::optional<TagTarget> target;  // none: "Invalid resource name: {arn}"
    } cases[] = {
        {prefix + "db:Orders", TagTarget{TagKind::instance, "orders"}},
        {prefix + "subgrp:MyGroup", TagTarget{TagKind::subnet_group, "mygroup"}},
        {prefix + "snapshot:final-1", TagTarget{TagKind::snapshot, "final-1"}},
        {"arn:aws:rds:eu-west-1:000000000000:db:orders", std::nullopt},
        {"arn:aws:rds:us-east-1:111111111111:db:orders", std::nullopt},
        {prefix + "cluster:orders", std::nullopt},
        {prefix + "DB:orders", std::nullopt},
        {"ARN:aws:rds:us-east-1:000000000000:db:orders", std::nullopt},
        {"arn:aws:RDS:us-east-1:000000000000:db:orders", std::nullopt},
        {prefix + "db:orders:1", std::nullopt},
        {prefix + "db", std::nullopt},
        {"orders", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arn);
        if (c.target) {
            EXPECT_EQ(Rds::target(account, region, c.arn), *c.target);
        } else {
            // The message repeats the ARN as it was sent, without lowering it.
            EXPECT_EQ(refusal_of([&] { Rds::target(account, region, c.arn); }),
                      (Refusal{"InvalidParameterValue", "Invalid resource name: " + c.arn, 400}));
        }
    }
}

// The steps share one instance and build on each other, so their order matters: an expected list
// is the outcome of all the steps up to that point.
TEST(RdsCatalog, AddedTagsReplaceThoseOfTheirKeysAndGoLast) {
    Served served;
    served.put(instance("orders"));
    // Takes what was recorded so far, so that the check at the end concerns the tag calls alone.
    served.recorder.take();
    auto& rds = *served.rds;
    const auto arn = prefix + "db:Orders";
    const struct {
        const char* step;
        std::function<void()> change;
        Tags expected;
    } steps[] = {
        {"add (k1, a), (k2, b)",
         [&] {
             rds.add_tags(region, arn, {{"k1", "a"}, {"k2", "b"}});
         },
         {{"k1", "a"}, {"k2", "b"}}},
        {"add (k1, c)",
         [&] {
             // The old k1 is dropped from the front and the new one appended, which leaves k2
             // first.
             rds.add_tags(region, arn, {{"k1", "c"}});
         },
         {{"k2", "b"}, {"k1", "c"}}},
        // Two new tags of one key are both kept; keys compare exactly.
        {"add (K2, x), (k3, y), (k3, z)",
         [&] {
             // K2 does not replace k2, so both stored tags stay and three are added: 2 + 3 = 5.
             rds.add_tags(region, arn, {{"K2", "x"}, {"k3", "y"}, {"k3", "z"}});
         },
         {{"k2", "b"}, {"k1", "c"}, {"K2", "x"}, {"k3", "y"}, {"k3", "z"}}},
        {"remove k3, k9, K1",
         [&] {
             // One key removes both k3 tags; k9 is not there and K1 does not match k1, and neither
             // is an error.
             rds.remove_tags(region, arn, {"k3", "k9", "K1"});
         },
         {{"k2", "b"}, {"k1", "c"}, {"K2", "x"}}},
        {"remove k1, K2",
         [&] {
             rds.remove_tags(region, arn, {"k1", "K2"});
         },
         {{"k2", "b"}}},
        {"remove none", [&] { rds.remove_tags(region, arn, {}); }, {{"k2", "b"}}},
        {"add none", [&] { rds.add_tags(region, arn, {}); }, {{"k2", "b"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_EQ(rds.tags(region, arn), step.expected);
    }
    // Tags are no status: nothing is announced.
    EXPECT_EQ(served.recorder.take(), Texts{});
}

// First shows that existing records are found whatever the case of the name in the ARN, then that
// reading, adding and removing all give the same refusal for a missing one.
TEST(RdsCatalog, TagsOfMissingResourcesAreTheirKindsNotFound) {
    Served served;
    auto& rds = *served.rds;
    rds.create_subnet_group(region, group_request("G"));
    // The snapshot's instance is absent, as after a deletion, and its tags can still be read.
    served.put(snapshot("final-1", "gone"));
    EXPECT_EQ(rds.tags(region, prefix + "subgrp:g"), (Tags{{"k", "v"}}));
    EXPECT_EQ(rds.tags(region, prefix + "snapshot:FINAL-1"), Tags{});
    const struct {
        std::string arn;
        Refusal refusal;
    } cases[] = {
        {prefix + "db:Ghost", {"DBInstanceNotFound", "DBInstance ghost not found.", 404}},
        {prefix + "subgrp:ghost",
         {"DBSubnetGroupNotFoundFault", "DB Subnet group 'ghost' not found.", 404}},
        {prefix + "snapshot:ghost", {"DBSnapshotNotFound", "DBSnapshot ghost not found.", 404}},
    };
    const auto before = served.copy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arn);
        EXPECT_EQ(refusal_of([&] { rds.tags(region, c.arn); }), c.refusal);
        // The tag itself is valid: tags are validated before the record is looked up, so a bad one
        // would hide the refusal expected here.
        EXPECT_EQ(refusal_of([&] { rds.add_tags(region, c.arn, {{"k", "v"}}); }), c.refusal);
        EXPECT_EQ(refusal_of([&] { rds.remove_tags(region, c.arn, {"k"}); }), c.refusal);
    }
    const auto after = served.copy();
    // A lookup that inserted an empty record for "ghost" would show in these comparisons.
    EXPECT_EQ(after.subnet_groups, before.subnet_groups);
    EXPECT_EQ(after.snapshots, before.snapshots);
    EXPECT_TRUE(after.instances.empty());
}

TEST(RdsCatalog, SubnetGroupsAreStoredUnderTheirLowerCaseName) {
    Served served;
    auto& rds = *served.rds;
    const auto made = rds.create_subnet_group(region, group_request("MyGroup"));
    EXPECT_EQ(made, (SubnetGroup{"mygroup", prefix + "subgrp:mygroup", "d",
                                 Texts{"subnet-1", "subnet-2"}, Tags{{"k", "v"}}}));
    EXPECT_EQ(served.copy().subnet_groups, (std::map<std::string, SubnetGroup>{{"mygroup", made}}));
    // Spaces, dots, underscores and hyphens are allowed in a name, and 255 characters are still
    // accepted; 256 are refused below.
    EXPECT_EQ(rds.create_subnet_group(region, group_request("my group.1_a-b")).name,
              "my group.1_a-b");
    EXPECT_EQ(rds.create_subnet_group(region, group_request(std::string(255, 'g'))).name,
              std::string(255, 'g'));

    const std::string invalid = "Invalid DB subnet group name: ";
    const struct {
        // The first request clashes with "mygroup" stored above, which shows that uniqueness is
        // judged on the lowered name. The last has a good name but no subnets.
        NewSubnetGroup request;
        Refusal refusal;
    } cases[] = {
        {group_request("MYGROUP"),
         {"DBSubnetGroupAlreadyExists", "The DB subnet group 'mygroup' already exists.", 400}},
        {group_request("Default"), {"InvalidParameterValue", invalid + "default", 400}},
        {group_request(std::string(256, 'g')),
         {"InvalidParameterValue", invalid + std::string(256, 'g'), 400}},
        {group_request(""), {"InvalidParameterValue", invalid, 400}},
        {group_request("a/b"), {"InvalidParameterValue", invalid + "a/b", 400}},
        {group_request("fresh", {}),
         {"DBSubnetGroupDoesNotCoverEnoughAZs",
          "The DB subnet group doesn't meet Availability Zone (AZ) coverage requirement. "
          "Current AZ coverage: none.",
          400}},
    };
    const auto before = served.copy().subnet_groups;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.name);
        // The request is taken by value, so the call works on a copy and the table row stays
        // intact.
        EXPECT_EQ(refusal_of([&] { rds.create_subnet_group(region, c.request); }), c.refusal);
    }
    EXPECT_EQ(served.copy().subnet_groups, before);
}

TEST(RdsCatalog, AGroupGoesOnlyOnceNoInstanceNamesIt) {
    // drop_group needs nothing but the state, so no service or lock is involved here.
    state::RegionState state;
    state.subnet_groups["mygroup"] = SubnetGroup{"mygroup", prefix + "subgrp:mygroup", "d", {}, {}};
    state.subnet_groups["other"] = SubnetGroup{"other", prefix + "subgrp:other", "d", {}, {}};
    // Whatever their status, the first user in identifier order is named.
    state.instances["zeta"] = instance("zeta", DbStatus::available, "mygroup");
    state.instances["orders"] = instance("orders", DbStatus::deleting, "mygroup");
    state.instances["beta"] = instance("beta", DbStatus::available, "other");
    state.instances["alpha"] = instance("alpha");

    const auto refused = [&](const std::string& name) {
        return refusal_of([&] { drop_group(state, name); });
    };
    const auto in_use = [](const std::string& group, const std::string& user) {
        return Refusal{"InvalidDBSubnetGroupStateFault",
                       "Cannot delete the subnet group '" + group +
                           "' because at least one database instance: " + user +
                           " is still using it.",
                       400};
    };
    EXPECT_EQ(refused("mygroup"), in_use("mygroup", "orders"));
    // A failed instance holds the group just as a deleting one does; only its removal from the
    // state passes the blame on to "zeta".
    state.instances["orders"].status = DbStatus::failed;
    EXPECT_EQ(refused("mygroup"), in_use("mygroup", "orders"));
    state.instances.erase("orders");
    EXPECT_EQ(refused("mygroup"), in_use("mygroup", "zeta"));
    EXPECT_EQ(refused("ghost"),
              (Refusal{"DBSubnetGroupNotFoundFault", "DB Subnet group 'ghost' not found.", 404}));
    // None of the refusals above removed a group.
    EXPECT_EQ(state.subnet_groups.size(), 2u);

    state.instances.erase("zeta");
    drop_group(state, "mygroup");
    EXPECT_EQ(state.subnet_groups.count("mygroup"), 0u);
    EXPECT_EQ(refused("mygroup").code, "DBSubnetGroupNotFoundFault");
    // Dropping one group leaves the other in place, still held by its own user.
    EXPECT_EQ(refused("other"), in_use("other", "beta"));
}

TEST(RdsCatalog, SnapshotsAreSelectedByIdentifierAndInstance) {
    Served served;
    // Put in the order s2, s1, s3, so the sorted results below do not merely echo insertion.
    served.put(snapshot("s2", "orders"));
    served.put(snapshot("s1", "orders"));
    served.put(snapshot("s3", "shop"));
    const auto& rds = *served.rds;
    using Filter = models::rds::SnapshotFilter;
    // The two filters narrow together: s2 exists but belongs to "orders", so asking for it with
    // "shop" selects nothing and is no error. An unknown instance also gives an empty list, and an
    // instance may be given by its ARN.
    const struct {
        Filter filter;
        Texts selected;
    } cases[] = {
        {{}, {"s1", "s2", "s3"}},
        {{"Orders", std::nullopt}, {"s1", "s2"}},
        {{prefix + "db:SHOP", std::nullopt}, {"s3"}},
        {{std::nullopt, "S2"}, {"s2"}},
        {{"shop", "s2"}, {}},
        {{"nobody", std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.instance_identifier.value_or("-") + " " +
                     c.filter.snapshot_identifier.value_or("-"));
        EXPECT_EQ(identifiers(rds.snapshots(region, c.filter)), c.selected);
    }
    // Unlike an unknown instance, an unknown snapshot is refused, even when the instance filter
    // matches records.
    EXPECT_EQ(refusal_of([&] {
                  rds.snapshots(region, Filter{"orders", "Ghost"});
              }),
              (Refusal{"DBSnapshotNotFound", "DBSnapshot ghost not found.", 404}));
}

TEST(RdsCatalog, ADeletedSnapshotsVolumeGoesInTheBackground) {
    Served served;
    served.put(snapshot("final-1", "orders"));
    auto& rds = *served.rds;
    // The mixed-case identifier finds the lower-case record, and the reply is the whole record as
    // it was before removal.
    const auto removed = rds.delete_snapshot(region, "Final-1");
    EXPECT_EQ(removed, snapshot("final-1", "orders"));
    EXPECT_TRUE(served.copy().snapshots.empty());
    // The reply does not wait for the volume.
    EXPECT_TRUE(served.containers->calls().empty());
    // Asserted rather than expected, as running the jobs proves nothing unless exactly one is
    // waiting.
    ASSERT_EQ(served.background->pending(), 1u);
    served.background->run_all();
    EXPECT_EQ(served.containers->calls(), (Texts{"volume rm quoravin-rds-db-final-1"}));

    // The second deletion throws before it reaches the background queue, so no further volume
    // removal is left pending.
    EXPECT_EQ(refusal_of([&] { rds.delete_snapshot(region, "final-1"); }),
              (Refusal{"DBSnapshotNotFound", "DBSnapshot final-1 not found.", 404}));
    EXPECT_EQ(served.background->pending(), 0u);
}

}  // namespace catalog_cases
}  // namespace
}  // namespace quoravin::services::rds::catalog
