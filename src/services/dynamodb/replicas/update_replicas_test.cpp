/*
 * Drives replica creation, change and deletion through table updates, then checks what the regions
 * involved report. A fixture gives each test an on-demand table "Music" in us-east-1 with one
 * item, and updates are sent from that region. An update answers at once with a transitional
 * status such as CREATING, UPDATING or DELETING, and the runner's queued work carries it to its
 * end state. Checks of a transitional status therefore come before run_all, and checks of a result
 * after it.
 */
#include <gtest/gtest.h>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"

namespace quoravin::services::dynamodb::update_replicas_test {
namespace {

using models::dynamodb::global_tables::ReplicaAutoScaling;
using models::dynamodb::global_tables::ReplicaIndexSettings;

const Region replicas_east("us-east-1");
const Region replicas_europe("eu-west-1");

// Only the region is set, so a test that adds one override to the entry sends that override and
// nothing else.
ReplicaMember entry_for(const Region& region) {
    ReplicaMember out;
    out.region = region.name();
    return out;
}

// A table update of the one replica action.
TableUpdate replica_update(ReplicaAction action) {
    TableUpdate out;
    out.replica_updates = {std::move(action)};
    return out;
}

// GoogleTest constructs the fixture anew for each test, so the constructor's table and item are
// set up every time. Of the three regions, us-west-2 is never given a replica here.
class UpdateReplicas : public service_test::ServiceTest {
  protected:
    UpdateReplicas()
        : ServiceTest({.regions = {replicas_europe, replicas_east, Region("us-west-2")}}) {
        auto table = service_test::on_demand_table("Music", "Artist");
        // DynamoDB global tables replicate through a stream of new and old images, so the table
        // has one from the start.
        table.stream = StreamSpecification{true, StreamViewType::NEW_AND_OLD_IMAGES};
        service.tables().create_table(replicas_east, table);
        // Creation finishes in queued work. It is run here so that the table is ACTIVE before the
        // item is put and before a test begins.
        runner->run_all();
        // Put before there is any replica, so an item_count of 1 in a replica shows that existing
        // items were copied to it.
        service.items().put_item(replicas_east,
                                 {TableRef::parse("Music"), Item{{"Artist", S{"early"}}}, {}, {}});
    }

    // Leaves the queued work waiting, so the returned description and any read made before the
    // next run_all show the transitional statuses.
    TableDescription change(TableUpdate update) {
        return service.tables().update_table(replicas_east, TableRef::parse("Music"), update);
    }
    TableDescription in(const Region& region, const char* name = "Music") {
        return service.tables().describe_table(region, TableRef::parse(name));
    }
    // Unlike change, runs the queue to its end and drops the answer, for tests that only look at
    // the settled result.
    void replicate(const char* name, TableUpdate update) {
        service.tables().update_table(replicas_east, TableRef::parse(name), update);
        runner->run_all();
    }
    // Throws AwsError when the region has no such table, which the "Nowhere" check relies on.
    std::vector<ReplicaAutoScaling> scaling(const Region& region, const char* name = "Music") {
        return service.replicas()
            .table_replica_auto_scaling(region, TableRef::parse(name))
            .replicas;
    }
};

TEST_F(UpdateReplicas, CreateUpdateAndDeleteAReplica) {
    // Before the queue runs, three statuses differ by viewpoint: the source table is UPDATING, its
    // entry for the new member is CREATING, and the table in the new region can already be
    // described as CREATING.
    const auto created = change(replica_update(CreateReplica{entry_for(replicas_europe)}));
    EXPECT_EQ(created.status, TableStatus::UPDATING);
    ASSERT_TRUE(created.replicas);
    ASSERT_EQ(created.replicas->replicas.size(), 1u);
    EXPECT_EQ(created.replicas->replicas[0].status, TableStatus::CREATING);
    EXPECT_EQ(in(replicas_europe).status, TableStatus::CREATING);
    runner->run_all();
    const auto replica = in(replicas_europe);
    EXPECT_EQ(replica.status, TableStatus::ACTIVE);
    EXPECT_EQ(replica.item_count, 1u);
    ASSERT_TRUE(replica.replicas);
    // A member lists the others and not itself: Europe's description names us-east-1, while the
    // one in us-east-1 names Europe.
    EXPECT_EQ(replica.replicas->replicas[0].region, replicas_east);
    EXPECT_EQ(in(replicas_east).status, TableStatus::ACTIVE);
    EXPECT_EQ(in(replicas_east).replicas->replicas[0].status, TableStatus::ACTIVE);

    // An Update entry giving only a class keeps the member's other settings.
    auto classed = entry_for(replicas_europe);
    classed.table_class_override = TableClass::STANDARD_INFREQUENT_ACCESS;
    EXPECT_EQ(change(replica_update(UpdateReplica{classed})).replicas->replicas[0].status,
              TableStatus::UPDATING);
    runner->run_all();
    EXPECT_EQ(in(replicas_europe).table_class, TableClass::STANDARD_INFREQUENT_ACCESS);
    EXPECT_EQ(in(replicas_east).replicas->replicas[0].status, TableStatus::ACTIVE);

    // The source still lists the member as DELETING until the queue has run. After that the
    // replica's table is gone from the catalog.
    const auto removed = change(replica_update(DeleteReplica{replicas_europe.name()}));
    EXPECT_EQ(removed.replicas->replicas[0].status, TableStatus::DELETING);
    runner->run_all();
    EXPECT_FALSE(service.catalog()->find(replicas_europe, "Music"));
    // Once the last replica is gone the replicas value is absent, not an empty list.
    EXPECT_FALSE(in(replicas_east).replicas);
    // With no replica elsewhere the table can be deleted again.
    EXPECT_EQ(service.tables().delete_table(replicas_east, TableRef::parse("Music")).status,
              TableStatus::DELETING);
    // The deletion's queued work holds the service, which holds the runner: run it.
    runner->run_all();
    EXPECT_FALSE(service.catalog()->find(replicas_east, "Music"));
}

// The refusal holds for either side: the table the replica was made from and the replica itself.
TEST_F(UpdateReplicas, AMemberWithReplicasElsewhereIsNotDeleted) {
    change(replica_update(CreateReplica{entry_for(replicas_europe)}));
    runner->run_all();
    for (const auto& region : {replicas_east, replicas_europe}) {
        try {
            service.tables().delete_table(region, TableRef::parse("Music"));
            // Reached only when the deletion did not throw. ADD_FAILURE records the failure
            // without leaving the loop, so the second region is still tried.
            ADD_FAILURE() << region.name();
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message,
                      "Table Music is a replica of a global table; remove its replicas before "
                      "deleting it");
        }
    }
}

// The entry expected for an on-demand member: no read or write units, and no indexes because
// "Music" has none.
ReplicaAutoScaling on_demand(const Region& region, TableStatus status) {
    return {std::nullopt, std::nullopt, region, {}, status};
}

TEST_F(UpdateReplicas, ReplicaAutoScalingListsEveryMemberInRegionOrder) {
    // A table without replicas still lists one member, itself.
    const auto alone =
        service.replicas().table_replica_auto_scaling(replicas_east, TableRef::parse("Music"));
    EXPECT_EQ(alone.table_name, "Music");
    EXPECT_EQ(alone.table_status, TableStatus::ACTIVE);
    EXPECT_EQ(alone.replicas, std::vector{on_demand(replicas_east, TableStatus::ACTIVE)});

    change(replica_update(CreateReplica{entry_for(replicas_europe)}));
    // The order goes by region name, not by age: "eu-west-1" sorts before "us-east-1" although
    // Europe joined later. Both regions must give this same list.
    const std::vector filling{on_demand(replicas_europe, TableStatus::CREATING),
                              on_demand(replicas_east, TableStatus::ACTIVE)};
    const auto from_east =
        service.replicas().table_replica_auto_scaling(replicas_east, TableRef::parse("Music"));
    EXPECT_EQ(from_east.table_status, TableStatus::UPDATING);
    EXPECT_EQ(from_east.replicas, filling);
    const auto from_europe =
        service.replicas().table_replica_auto_scaling(replicas_europe, TableRef::parse("Music"));
    // table_status belongs to the region asked, so Europe says CREATING where us-east-1 says
    // UPDATING for the same moment.
    EXPECT_EQ(from_europe.table_status, TableStatus::CREATING);
    EXPECT_EQ(from_europe.replicas, filling);
    runner->run_all();
    EXPECT_EQ(scaling(replicas_europe),
              (std::vector{on_demand(replicas_europe, TableStatus::ACTIVE),
                           on_demand(replicas_east, TableStatus::ACTIVE)}));
    EXPECT_THROW(scaling(replicas_east, "Nowhere"), AwsError);
}

TEST_F(UpdateReplicas, OverridesReachTheReplicaAndItsAutoScaling) {
    NewTable table;
    table.name = "Albums";
    // Read 5 and write 7 differ from each other and from the index's 2 and 3, so a swapped or
    // misplaced value would show in the checks below.
    table.provisioned_throughput = Throughput{5, 7};
    table.key_schema = {test_support::ddb::hash("Artist"), test_support::ddb::range("Title")};
    table.attribute_definitions = {{"Artist", ScalarType::S},
                                   {"Title", ScalarType::S},
                                   {"Year", ScalarType::N},
                                   {"Label", ScalarType::S}};
    table.stream = StreamSpecification{true, StreamViewType::NEW_AND_OLD_IMAGES};
    auto by_year = test_support::ddb::index_on("ByYear", {test_support::ddb::hash("Year")});
    by_year.provisioned_throughput = Throughput{2, 3};
    table.global_indexes = {{by_year}};
    table.local_indexes = {{test_support::ddb::index_on(
        "ByLabel", {test_support::ddb::hash("Artist"), test_support::ddb::range("Label")})}};
    service.tables().create_table(replicas_east, table);
    runner->run_all();

    auto first = entry_for(replicas_europe);
    first.provisioned_read_override = 9;
    replicate("Albums", replica_update(CreateReplica{first}));
    auto second = entry_for(replicas_europe);
    // A second override replaces the first: the replica is created with 9 read units and must end
    // with 11.
    second.provisioned_read_override = 11;
    replicate("Albums", replica_update(UpdateReplica{second}));

    const auto replica = in(replicas_europe, "Albums");
    EXPECT_EQ(replica.provisioned_throughput.read_capacity_units, 11u);
    // Only reads were overridden, so writes stay at the table's 7.
    EXPECT_EQ(replica.provisioned_throughput.write_capacity_units, 7u);
    EXPECT_EQ(in(replicas_east, "Albums").replicas->replicas[0].provisioned_read_override, 11u);
    // Local indexes are left out of the auto-scaling description.
    const std::vector<ReplicaIndexSettings> indexes{{"ByYear", 2, 3, TableStatus::ACTIVE}};
    // The replica shows 11 and 7, the source keeps its own 5 and 7, and the override leaves the
    // index at 2 and 3 in both regions.
    EXPECT_EQ(
        scaling(replicas_east, "Albums"),
        (std::vector<ReplicaAutoScaling>{{11, 7, replicas_europe, indexes, TableStatus::ACTIVE},
                                         {5, 7, replicas_east, indexes, TableStatus::ACTIVE}}));

    // An on-demand table's replica takes a read request override.
    replicate("Music", replica_update(CreateReplica{entry_for(replicas_europe)}));
    auto capped = entry_for(replicas_europe);
    capped.on_demand_read_override = 50;
    replicate("Music", replica_update(UpdateReplica{capped}));
    const auto music = in(replicas_europe);
    // Asserted before the limit is read through it, since the value is optional and an on-demand
    // table may have no limits.
    ASSERT_TRUE(music.on_demand_throughput);
    EXPECT_EQ(music.on_demand_throughput->max_read_request_units, 50);
    EXPECT_EQ(in(replicas_east).replicas->replicas[0].on_demand_read_override, 50);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::update_replicas_test
