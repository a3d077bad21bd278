/*
 * Runs the replica rules over tables of cases and compares the text of the AwsError each call
 * throws with the expected one; cases without an expected text are requests the rules accept.
 * Several cases break more than one rule at once, which pins down the order of the checks and not
 * just their presence. The request cases need only a region and a region catalog, while the others
 * build a fresh ReplicaRulesTable, let the case alter it and then call `against`.
 */
#include "services/dynamodb/replicas/rules.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/dynamodb/table_state/replication.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/partitions/link.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::dynamodb::replicas::rules {
namespace {

using table_state::TableState;

// Shared start of the parameter refusals. The ResourceInUseException cases spell out their whole
// text instead.
const std::string invalid = "ValidationException: One or more parameter values were invalid: ";

std::string rules_failure(const std::function<void()>& call) {
    return test_support::failure_text<AwsError>(call);
}

// Sets the region only, so the entry has no overrides and passes the billing rule until a test
// adds one.
ReplicaMember entry_in(const char* region) {
    ReplicaMember out;
    out.region = region;
    return out;
}
ReplicaAction create_in(const char* region) { return CreateReplica{entry_in(region)}; }
ReplicaAction update_in(const char* region) { return UpdateReplica{entry_in(region)}; }
ReplicaAction delete_in(const char* region) { return DeleteReplica{region}; }

// The other fields keep their defaults, so the update counts as replica changes alone until a test
// sets something more.
TableUpdate replica_updates(std::vector<ReplicaAction> actions) {
    TableUpdate update;
    update.replica_updates = std::move(actions);
    return update;
}

// Leaves out ap-south-1, which the request test uses as its region that is not served.
const RegionCatalog installed({Region("eu-west-1"), Region("us-east-1"), Region("us-west-2")});

TEST(ReplicaRulesRequest, ChecksInOrder) {
    struct Case {
        const char* name;
        TableUpdate update;
        std::string failure;
    };
    // The Create is acceptable by itself, so the refusal can come only from the deletion
    // protection set beside it.
    auto combined = replica_updates({create_in("eu-west-1")});
    combined.deletion_protection = true;
    // This update and the next differ only in the kind of action, which shows that the Create is
    // what makes a consistency acceptable.
    auto consistency_on_update = replica_updates({update_in("eu-west-1")});
    consistency_on_update.consistency = MultiRegionConsistency::STRONG;
    auto consistency_on_create = replica_updates({create_in("eu-west-1")});
    consistency_on_create.consistency = MultiRegionConsistency::STRONG;
    // In the ap-south-1 case the first entry fails before the second, the table's own region, is
    // looked at. With us-east-1 named twice, the first entry is refused as the own region before
    // it is recorded as seen, so the duplicate check is never reached. With eu-west-1 named twice,
    // the first entry passes and is recorded, and the second fails although its action is a
    // Delete.
    const std::vector<Case> cases = {
        {"other table changes", combined,
         invalid + "ReplicaUpdates can not be combined with other table updates in one request"},
        {"consistency without a Create", consistency_on_update,
         invalid + "MultiRegionConsistency can only be specified with ReplicaUpdates Create "
                   "actions that make a table global"},
        {"region not served, before the own region",
         replica_updates({create_in("ap-south-1"), create_in("us-east-1")}),
         invalid + "The region 'ap-south-1' is not enabled on this installation"},
        {"own region, before the duplicate",
         replica_updates({create_in("us-east-1"), create_in("us-east-1")}),
         invalid + "A replica update can not name the table's own region us-east-1"},
        {"duplicate after both passed the region check",
         replica_updates({create_in("eu-west-1"), delete_in("eu-west-1")}),
         invalid + "Region eu-west-1 appears more than once in ReplicaUpdates"},
        {"consistency with a Create", consistency_on_create, ""},
        {"two regions", replica_updates({create_in("eu-west-1"), update_in("us-west-2")}), ""},
    };
    // Each call is made as if for a table in us-east-1, which makes that region the own region in
    // the cases above.
    for (const auto& c : cases)
        EXPECT_EQ(rules_failure([&] { request(c.update, Region("us-east-1"), installed); }),
                  c.failure)
            << c.name;
}

// A Music table in us-east-1, ACTIVE, with a NEW_AND_OLD_IMAGES stream, in a group whose other
// member is eu-west-1 in the given status (none: no group).
struct ReplicaRulesTable {
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
    std::shared_ptr<replication::Replication> replication;
    TableState state{test_support::ddb::music_table(false)};

    // The table and its stream are set up in both forms; `europe` decides only whether a group is
    // linked as well.
    explicit ReplicaRulesTable(std::optional<TableStatus> europe,
                               group::GroupVersion version = group::GroupVersion::V2019_11_21) {
        state.description.region = Region("us-east-1");
        // Meets the stream rule for a Create, so a case that wants that refusal has to spoil the
        // stream itself.
        state.description.latest_stream =
            LatestStream{"label", "arn", true, StreamViewType::NEW_AND_OLD_IMAGES};
        if (!europe) return;
        group::Members members;
        // The table's own region is a member too, as in the groups that UpdateTable makes. It is
        // always ACTIVE; only the status of eu-west-1 varies.
        for (const auto& [region, status] : {std::pair{Region("us-east-1"), TableStatus::ACTIVE},
                                             std::pair{Region("eu-west-1"), *europe}}) {
            ReplicaDescription member;
            member.region = region;
            member.status = status;
            members.replicas.emplace(region, member);
        }
        // An empty weak pointer and a link built on null are enough here, because `against` reads
        // the group and sends nothing.
        replication = std::make_shared<replication::Replication>(
            std::weak_ptr<const replication::Landing>(),
            std::make_shared<partitions::link::OpenLink>(nullptr), clock);
        state.replica.emplace(std::make_shared<group::ReplicaGroup>(
                                  "Music", std::move(members), clock->now(), version,
                                  MultiRegionConsistency::EVENTUAL),
                              replication);
    }
};

TEST(ReplicaRulesAgainst, ChecksTheTableAndItsGroup) {
    struct Case {
        const char* name;
        std::function<void(ReplicaRulesTable&)> setup;
        // Status of the eu-west-1 member, or nullopt for a table in no group.
        std::optional<TableStatus> europe;
        TableUpdate update;
        std::string failure;
    };
    // For cases in which the fixture's table is already in the state they need.
    const auto nothing = [](ReplicaRulesTable&) {};
    // us-west-2 is not yet a member, so the Create would pass without the consistency. It is the
    // existing eu-west-1 replica that makes the consistency too late.
    auto strong_create = replica_updates({create_in("us-west-2")});
    strong_create.consistency = MultiRegionConsistency::STRONG;
    // The same override of 5 is used in two cases: refused once the table is PAY_PER_REQUEST and
    // accepted on the fixture's unchanged table, so the billing mode alone makes the difference.
    ReplicaMember provisioned_override = entry_in("eu-west-1");
    provisioned_override.provisioned_read_override = 5;
    ReplicaMember on_demand_override = entry_in("eu-west-1");
    on_demand_override.on_demand_read_override = 5;
    // The member statuses are chosen to separate the rules: a Delete is refused for a member that
    // is CREATING and accepted for one that is ACTIVE, while a Create is refused even when the
    // member is DELETING.
    const std::vector<Case> cases = {
        {"table not ACTIVE",
         [](ReplicaRulesTable& t) { t.state.description.status = TableStatus::UPDATING; },
         std::nullopt, replica_updates({create_in("eu-west-1")}),
         "ResourceInUseException: Attempt to change a resource which is still in use: Table is "
         "being updated: Music"},
        {"consistency once the table has replicas", nothing, TableStatus::ACTIVE, strong_create,
         invalid + "MultiRegionConsistency can only be specified with ReplicaUpdates Create "
                   "actions that make a table global"},
        {"NEW_IMAGE stream",
         [](ReplicaRulesTable& t) {
             // Relies on the fixture having set a latest stream; only the view type changes, and
             // the stream stays enabled.
             t.state.description.latest_stream->view_type = StreamViewType::NEW_IMAGE;
         },
         std::nullopt, replica_updates({create_in("eu-west-1")}),
         invalid + "Table Music in region us-east-1 must have DynamoDB Streams enabled with "
                   "StreamViewType NEW_AND_OLD_IMAGES"},
        {"no stream", [](ReplicaRulesTable& t) { t.state.description.latest_stream.reset(); },
         std::nullopt, replica_updates({create_in("eu-west-1")}),
         invalid + "Table Music in region us-east-1 must have DynamoDB Streams enabled with "
                   "StreamViewType NEW_AND_OLD_IMAGES"},
        {"Update without a member", nothing, std::nullopt, replica_updates({update_in("eu-west-1")}),
         invalid + "The table has no replica in region eu-west-1"},
        {"Delete of a member still CREATING", nothing, TableStatus::CREATING,
         replica_updates({delete_in("eu-west-1")}),
         "ResourceInUseException: Attempt to change a resource which is still in use: Replica in "
         "region eu-west-1 is being created"},
        {"Create of an existing member", nothing, TableStatus::DELETING,
         replica_updates({create_in("eu-west-1")}),
         invalid + "The table already has a replica in region eu-west-1"},
        {"provisioned override on PAY_PER_REQUEST",
         [](ReplicaRulesTable& t) {
             t.state.description.billing_mode = BillingMode::PAY_PER_REQUEST;
         },
         TableStatus::ACTIVE, replica_updates({UpdateReplica{provisioned_override}}),
         invalid + "ProvisionedThroughputOverride can not be specified for a table in "
                   "PAY_PER_REQUEST billing mode"},
        {"provisioned override on PROVISIONED", nothing, TableStatus::ACTIVE,
         replica_updates({UpdateReplica{provisioned_override}}), ""},
        {"on-demand override on PROVISIONED", nothing, std::nullopt,
         replica_updates({CreateReplica{on_demand_override}}),
         invalid + "OnDemandThroughputOverride can not be specified for a table in PROVISIONED "
                   "billing mode"},
        {"Delete of an ACTIVE member", nothing, TableStatus::ACTIVE,
         replica_updates({delete_in("eu-west-1")}), ""},
    };
    for (const auto& c : cases) {
        // A new table for each case, so one case's setup can't leak into the next.
        ReplicaRulesTable table(c.europe);
        c.setup(table);
        EXPECT_EQ(rules_failure([&] { against(table.state, c.update); }), c.failure) << c.name;
    }
    // The same Delete of an ACTIVE member passes in the last case above, so only the group's
    // version can cause this refusal.
    ReplicaRulesTable legacy(TableStatus::ACTIVE, group::GroupVersion::V2017_11_29);
    EXPECT_EQ(rules_failure([&] { against(legacy.state, replica_updates({delete_in("eu-west-1")})); }),
              invalid + "Table Music is a global table of version 2017.11.29; use "
                        "UpdateGlobalTable to change its replicas");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::replicas::rules
