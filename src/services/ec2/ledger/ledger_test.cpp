/*
 * Drives a Ledger through its public calls and checks the records, indexes, return values and
 * events that come out. A test builds its own Fixture, whose hub collects what the ledger
 * publishes until take() fetches and clears it. Tests that need records first therefore call
 * take() once after the setup, so that only the events of the change under test are compared.
 * Indexes are checked both by single entries and against rebuilt(), which makes them anew from the
 * records, so an index entry left behind or forgotten shows as a difference.
 */
#include "services/ec2/ledger/ledger.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "models/error.hpp"
#include "services/ec2/ledger/indexes.hpp"
#include "test_support/ec2_components.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::ledger {
namespace {

using models::tag::Tag;
using nlohmann::json;

// The events member is declared before the ledger, so its hub exists when the constructor body
// installs it, and the ledger is destroyed first.
struct Fixture {
    Fixture() { ledger.observe(events.hub); }

    t::Ec2Events events;
    Ledger ledger;
};

// The indexes made from scratch from the state's records.
Indexes rebuilt(const Ec2State& state) {
    Indexes indexes;
    // Relies on the Kind values running from 0 to kind_count - 1 without gaps, as the cast turns
    // each number into a kind.
    for (std::size_t k = 0; k < kind_count; ++k) {
        // The pointer is null and only carries the record type; it must never be dereferenced.
        visit_kind(static_cast<Kind>(k), [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            for (const auto& [key, record] : KindOf<T>::map(state))
                add_to_indexes(indexes, key, *record);
        });
    }
    return indexes;
}

TEST(Ec2Ledger, PublishesNetworkChangesInKindOrderThenInstanceStates) {
    Fixture f;
    f.ledger.update(east, [](Editor& e) {
        // The records are inserted in the reverse of the kind order, so the expected list can only
        // come from the ledger's own ordering and not from the order of the calls.
        e.insert_new<Instance>("i-1", t::instance("i-1", "subnet-1", "vpc-1"));
        e.insert_new<RouteTable>("rtb-1", t::route_table("rtb-1", "vpc-1"));
        e.insert_new<NetworkAcl>("acl-1", t::acl("acl-1", "vpc-1"));
        e.insert_new<SecurityGroup>("sg-1", t::group("sg-1", "vpc-1"));
        e.insert_new<Subnet>("subnet-1", t::subnet("subnet-1", "vpc-1"));
        e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1"));
    });
    // The instance gives a single event, its state, and no network event. It comes last although
    // it was inserted first.
    EXPECT_EQ(f.events.take(), (std::vector<json>{
                                   t::network_event("vpc", "vpc-1"),
                                   t::network_event("subnet", "subnet-1"),
                                   t::network_event("security-group", "sg-1"),
                                   t::network_event("network-acl", "acl-1"),
                                   t::network_event("route-table", "rtb-1"),
                                   t::state_event("i-1", "pending"),
                               }));
}

TEST(Ec2Ledger, ReportsUpdatesBeforeDeletionsAndOnlyWhatDiffers) {
    Fixture f;
    f.ledger.update(east, [](Editor& e) {
        for (const char* id : {"vpc-a", "vpc-b", "vpc-c"}) e.insert_new<Vpc>(id, t::vpc(id));
        e.insert_new<Instance>("i-1", t::instance("i-1", "subnet-1", "vpc-a"));
        e.insert_new<KeyPair>("deploy", t::key_pair("deploy", "key-1"));
    });
    // Drops the five events of the setup: three VPCs, one instance state and one key pair.
    f.events.take();
    f.ledger.update(east, [](Editor& e) {
        // Erased before vpc-c is edited, yet its event is expected after that of vpc-c: within one
        // kind, updates go out before deletions.
        e.erase<Vpc>("vpc-a");
        e.edit<Vpc>("vpc-c").enable_dns_hostnames = true;
        e.edit<Vpc>("vpc-b");  // edited, but equal to what it was
        // The instance record differs afterwards but its state does not, so no event is due for
        // it.
        e.edit<Instance>("i-1").tags = {{"Name", "web"}};
        e.edit<KeyPair>("deploy").tags = {{"team", "ops"}};
    });
    // Updates precede deletions only within a kind: the key pair's update still follows the VPC's
    // deletion, because key_pair is the last kind.
    EXPECT_EQ(f.events.take(), (std::vector<json>{
                                   t::network_event("vpc", "vpc-c"),
                                   t::network_event("vpc", "vpc-a", true),
                                   t::network_event("key-pair", "deploy"),
                               }));
    // A new state is reported; removing the instance is not.
    f.ledger.update(east,
                    [](Editor& e) { e.edit<Instance>("i-1").state = InstanceState::stopped; });
    EXPECT_EQ(f.events.take(), std::vector<json>{t::state_event("i-1", "stopped")});
    f.ledger.update(east, [](Editor& e) { e.erase<Instance>("i-1"); });
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Ledger, AChangeThatThrowsLeavesRecordsIndexesAndEventsAsTheyWere) {
    Fixture f;
    f.ledger.update(east, [](Editor& e) {
        e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1", {{"Name", "a"}}));
        e.insert_new<Subnet>("subnet-1", t::subnet("subnet-1", "vpc-1"));
        e.insert_new<Instance>("i-1", t::instance("i-1", "subnet-1", "vpc-1"));
    });
    f.events.take();
    // The tuple holds copies, so nothing points into the state once the shared lock is gone. The
    // two shared pointers also keep the old records alive, so a new record cannot turn up at the
    // same address and pass the comparison below by chance.
    const auto before = f.ledger.read(east, [](const Ec2State& s) {
        return std::make_tuple(s.vpcs.at("vpc-1"), s.subnets.at("subnet-1"), s.indexes);
    });
    EXPECT_THROW(f.ledger.update(east,
                                 [](Editor& e) {
                                     // The change mixes an edit, a deletion and an insertion, so
                                     // that the rollback has one of each kind to undo.
                                     e.edit<Vpc>("vpc-1").tags = {{"Name", "b"}};
                                     e.erase<Subnet>("subnet-1");
                                     e.insert_new<Subnet>("subnet-2",
                                                          t::subnet("subnet-2", "vpc-1"));
                                     (void)e.indexes();  // the indexes have seen the edits
                                     // Made after the indexes were read, so the rollback meets
                                     // both edits the indexes have already taken in and one made
                                     // later.
                                     e.edit<Instance>("i-1").state = InstanceState::running;
                                     throw AwsError::client("InvalidParameterValue", "late");
                                 }),
                 AwsError);
    f.ledger.read(east, [&](const Ec2State& s) {
        EXPECT_EQ(s.vpcs.at("vpc-1"), std::get<0>(before));  // the very same record
        EXPECT_EQ(s.subnets.at("subnet-1"), std::get<1>(before));
        EXPECT_FALSE(s.subnets.contains("subnet-2"));
        EXPECT_EQ(s.instances.at("i-1")->state, InstanceState::pending);
        // The first comparison shows that the indexes are back to what they were, the second that
        // they still agree with the records put back beside them.
        EXPECT_EQ(s.indexes, std::get<2>(before));
        EXPECT_EQ(s.indexes, rebuilt(s));
    });
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Ledger, RefusesAnIdentifierCollisionAndKeepsTheStoredRecord) {
    Fixture f;
    f.ledger.update(east, [](Editor& e) {
        e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1", {{"Name", "kept"}}));
    });
    f.events.take();
    // Wrapped in a lambda because refusal_of has to run the change itself to turn the thrown error
    // into a value that can be compared.
    const auto collide = [&] {
        f.ledger.update(east, [](Editor& e) {
            // This insertion is valid by itself. It comes before the collision so that the size of
            // 1 checked below proves it was undone along with the failed one.
            e.insert_new<Vpc>("vpc-2", t::vpc("vpc-2"));
            e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1"));
        });
    };
    ASSERT_EQ(test_support::refusal_of(collide),
              (test_support::Refusal{"InternalFailure", "EC2 identifier collision: vpc-1", 500}));
    f.ledger.read(east, [](const Ec2State& s) {
        ASSERT_EQ(s.vpcs.size(), 1u);
        // The colliding record carries no Name tag, so the tag tells which of the two records is
        // stored.
        EXPECT_EQ(s.vpcs.at("vpc-1")->tags, (std::vector<Tag>{{"Name", "kept"}}));
    });
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Ledger, KeepsItsIndexesInStepWithTheRecords) {
    Fixture f;
    f.ledger.update(east, [](Editor& e) {
        e.insert_new<Subnet>("subnet-1", t::subnet("subnet-1", "vpc-1"));
        auto web = t::group("sg-web", "vpc-1");
        auto db = t::group("sg-db", "vpc-1");
        models::ec2::firewall::GroupRule rule;
        rule.group_id = "sg-db";
        rule.peer.target = std::string("sg-web");
        // The same rule twice, so that the index has to count rules and not just note that sg-db
        // refers to sg-web.
        db.rules = {rule, rule};
        e.insert_new<SecurityGroup>("sg-web", web);
        e.insert_new<SecurityGroup>("sg-db", db);
        for (const char* id : {"i-1", "i-2"}) {
            auto i = t::instance(id, "subnet-1", "vpc-1", InstanceState::running, {{"Name", id}});
            // The group is listed twice on purpose: an instance must count once per group however
            // often its list names it.
            i.groups = {{"sg-web", "g-web"}, {"sg-web", "g-web"}};
            i.key_name = "deploy";
            e.insert_new<Instance>(id, i);
        }
    });
    // Terminating i-2 takes it out of the live counts, while the sets by group and by key name go
    // on listing it until its record is erased.
    f.ledger.update(east,
                    [](Editor& e) { e.edit<Instance>("i-2").state = InstanceState::terminated; });
    f.ledger.read(east, [](const Ec2State& s) {
        const Indexes& x = s.indexes;
        EXPECT_EQ(x.live_instances_per_subnet.at("subnet-1"), 1u);
        // Two instances naming the group twice each would give 4 if list entries were counted.
        // Counting instances gives 2, and the termination of i-2 leaves 1.
        EXPECT_EQ(x.live_instances_per_group.at("sg-web"), 1u);
        EXPECT_EQ(x.instances_by_group.at("sg-web"), (IdSet{"i-1", "i-2"}));
        EXPECT_EQ(x.instances_by_key_name.at("deploy"), (IdSet{"i-1", "i-2"}));
        EXPECT_EQ(x.instances_by_state[static_cast<std::size_t>(InstanceState::terminated)],
                  IdSet{"i-2"});
        // The outer key is the group referred to, the inner one the group that holds the rules.
        EXPECT_EQ(x.rules_by_referenced_group.at("sg-web").at("sg-db"), 2u);
        EXPECT_EQ(x.by_vpc[static_cast<std::size_t>(Kind::security_group)].at("vpc-1"),
                  (IdSet{"sg-db", "sg-web"}));
        EXPECT_EQ(x, rebuilt(s));
    });
    // Removing the last holder must remove the index entry too. A leftover zero count or empty set
    // would make the maps non-empty and differ from a rebuild, which makes entries only for
    // records that exist.
    f.ledger.update(east, [](Editor& e) {
        e.erase<SecurityGroup>("sg-db");
        e.erase<Instance>("i-1");
        e.erase<Instance>("i-2");
    });
    f.ledger.read(east, [](const Ec2State& s) {
        EXPECT_TRUE(s.indexes.rules_by_referenced_group.empty());
        EXPECT_TRUE(s.indexes.live_instances_per_subnet.empty());
        EXPECT_TRUE(s.indexes.instances_by_subnet.empty());
        EXPECT_EQ(s.indexes, rebuilt(s));
    });
}

TEST(Ec2Ledger, PublishesNothingWithoutAnObserverOrWithPublishingOff) {
    Fixture f;
    // The observer is installed here, so the missing event is due to the false argument alone. The
    // silent ledger below has the reverse: publishing on, but no observer.
    f.ledger.update_mode(
        east, [](Editor& e) { e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1")); }, false);
    EXPECT_TRUE(f.events.take().empty());
    Ledger silent;
    silent.update(east, [](Editor& e) { e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1")); });
    // Both ledgers still hold the VPC: leaving out the events does not leave out the change.
    EXPECT_EQ(silent.read(east, [](const Ec2State& s) { return s.vpcs.size(); }), 1u);
    EXPECT_EQ(f.ledger.read(east, [](const Ec2State& s) { return s.vpcs.size(); }), 1u);
}

TEST(Ec2Ledger, ReadsAnUnchangedRegionAsEmptyAndKeepsRegionsApart) {
    Fixture f;
    f.ledger.update(east, [](Editor& e) { e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1")); });
    EXPECT_TRUE(f.ledger.read(Region("us-west-2"), [](const Ec2State& s) { return s.empty(); }));
    // The first change of this region fails, so there is no earlier content to return to and the
    // region must read as empty.
    EXPECT_THROW(f.ledger.update(Region("eu-west-1"),
                                 [](Editor& e) {
                                     e.insert_new<Vpc>("vpc-2", t::vpc("vpc-2"));
                                     throw AwsError::client("X", "y");
                                 }),
                 AwsError);
    EXPECT_TRUE(f.ledger.read(Region("eu-west-1"), [](const Ec2State& s) { return s.empty(); }));
    // Shows that update hands back the result of the change, and that the count for this region
    // leaves out what was tried in the other one.
    EXPECT_EQ(f.ledger.update(east, [](Editor& e) { return e.records<Vpc>().size(); }), 1u);
}

TEST(Ec2Ledger, RefusesToBeCalledFromInsideAChangeOrView) {
    Fixture f;
    // The inner call throws when it constructs its Inside guard, before it asks for the state
    // lock, and the exception then leaves through the outer read.
    EXPECT_THROW(f.ledger.read(east,
                               [&](const Ec2State&) {
                                   return f.ledger.read(east, [](const Ec2State&) { return 0; });
                               }),
                 std::logic_error);
    // history does not touch the region's state, yet it is refused inside a change as well.
    EXPECT_THROW(f.ledger.update(east, [&](Editor&) { f.ledger.history(east, "i-1"); }),
                 std::logic_error);
    // The ledger is usable afterwards: nothing was left locked.
    f.ledger.update(east, [](Editor& e) { e.insert_new<Vpc>("vpc-1", t::vpc("vpc-1")); });
    EXPECT_EQ(f.ledger.read(east, [](const Ec2State& s) { return s.vpcs.size(); }), 1u);
}

TEST(Ec2Ledger, KeepsBoundedHistoriesAndPublishesJobOutcomes) {
    using models::ec2::events::InstanceEventStep;
    Fixture f;
    EXPECT_EQ(f.ledger.history(east, "i-1"), InstanceHistory{});
    // One event more than the limit of 200. The oldest is the only accepted one, so the event to
    // go is the next oldest, "1", which leaves "0", "2", "3" and so on up to "200".
    for (int n = 0; n < 201; ++n) {
        InstanceEvent event;
        event.detail = std::to_string(n);
        event.step = n == 0 ? InstanceEventStep::accepted : InstanceEventStep::start;
        f.ledger.record_event(east, "i-1", event);
    }
    const auto history = f.ledger.history(east, "i-1");
    ASSERT_EQ(history.events.size(), 200u);
    EXPECT_EQ(history.dropped, 1u);
    EXPECT_EQ(history.events[0].detail, "0");  // Accepted is kept
    EXPECT_EQ(history.events[1].detail, "2");
    // The same instance ID in another region has its own, empty history.
    EXPECT_EQ(f.ledger.history(Region("us-west-2"), "i-1").events.size(), 0u);

    // No record of i-1 was ever inserted, so the outcome goes out without one. The expected list
    // holds only this event, which also shows that record_event publishes nothing.
    f.ledger.operation_outcome(east, "i-1", "RebootInstances", false);
    const json outcome = {"quoravin.ec2",
                          "Instance Operation Completed",
                          t::arn("instance", "i-1"),
                          {{"operation", "RebootInstances"}, {"outcome", "failure"}}};
    EXPECT_EQ(f.events.take(), std::vector<json>{outcome});
}

}  // namespace
}  // namespace quoravin::services::ec2::ledger
