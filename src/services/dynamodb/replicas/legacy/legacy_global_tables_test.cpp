#include <gtest/gtest.h>

#include <functional>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/replicas/legacy/global_tables.hpp"
#include "services/dynamodb/replicas/legacy/joining.hpp"
#include "services/dynamodb/replicas/settings/settings.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"

namespace quoravin::services::dynamodb::legacy_global_tables_test {
namespace {

using models::dynamodb::global_tables::GlobalTableStatus;
using replicas::legacy::Joining;

const Region legacy_east("us-east-1");
const Region legacy_europe("eu-west-1");
const Region legacy_west("us-west-2");

// The message of the AwsError `call` throws, or "" when it throws none.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const AwsError& error) {
        return error.message;
    }
    return "";
}

class LegacyGlobalTables : public service_test::ServiceTest {
  protected:
    LegacyGlobalTables()
        : ServiceTest({.regions = {legacy_europe, legacy_east, legacy_west},
                       .start = clock::WallTime(std::chrono::seconds(1'704'067'200))}) {}

    void create(const Region& region, const std::string& name,
                std::optional<StreamViewType> view = StreamViewType::NEW_AND_OLD_IMAGES,
                bool sorted = false, bool settle = true) {
        auto table = service_test::on_demand_table(name, "Artist");
        if (sorted) {
            table.key_schema.push_back(test_support::ddb::range("Title"));
            table.attribute_definitions.push_back({"Title", ScalarType::S});
        }
        if (view) table.stream = StreamSpecification{true, *view};
        service.tables().create_table(region, table);
        if (settle) runner->run_all();
    }
    void put(const Region& region, const std::string& name, const std::string& artist) {
        service.items().put_item(region,
                                 {TableRef::parse(name), Item{{"Artist", S{artist}}}, {}, {}});
    }
    bool linked(const Region& region, const std::string& name) {
        return service.catalog()->find(region, name)->read()->replica.has_value();
    }
};

TEST_F
(LegacyGlobalTables, JoinabilityIsCheckedInItsOrder) {
    const std::string invalid = "One or more parameter values were invalid: ";
    create(legacy_east, "Linked");
    service.replicas().create_global_table("Linked", {legacy_east.name()});
    create(legacy_east, "Replicated");
    TableUpdate replicate;
    models::dynamodb::replicas::ReplicaMember replica;
    replica.region = legacy_europe.name();
    replicate.replica_updates = {models::dynamodb::replicas::CreateReplica{replica}};
    service.tables().update_table(legacy_east, TableRef::parse("Replicated"), replicate);
    runner->run_all();
    create(legacy_east, "Unstreamed", std::nullopt);
    create(legacy_east, "NewImages", StreamViewType::NEW_IMAGE);
    create(legacy_east, "Filled");
    put(legacy_east, "Filled", "one");
    // A table that is still CREATING and has no stream: the status comes first.
    create(legacy_east, "Young", std::nullopt, false, false);
    struct Case {
        std::string name;
        Region region;
        std::string message;
    };
    const std::vector<Case> cases{
        {"Filled", Region("ap-south-1"),
         invalid + "The region 'ap-south-1' is not enabled on this installation"},
        {"Missing", legacy_east, "Table not found: Missing in region us-east-1"},
        {"Young", legacy_east,
         "Attempt to change a resource which is still in use: Table is being created: Young"},
        {"Linked", legacy_east,
         invalid + "Table Linked in region us-east-1 is already a replica of a global table"},
        {"Replicated", legacy_europe,
         invalid + "Table Replicated in region eu-west-1 is already a replica of a global table"},
        {"Unstreamed", legacy_east,
         invalid + "Table Unstreamed in region us-east-1 must have DynamoDB Streams enabled "
                   "with StreamViewType NEW_AND_OLD_IMAGES"},
        {"NewImages", legacy_east,
         invalid + "Table NewImages in region us-east-1 must have DynamoDB Streams enabled "
                   "with StreamViewType NEW_AND_OLD_IMAGES"},
        {"Filled", legacy_east,
         invalid + "Table Filled in region us-east-1 must be empty to join a global table"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(refusal([&] { replicas::legacy::joinable(service, entry.name, entry.region); }),
                  entry.message)
            << entry.name;
    }
}

TEST_F(LegacyGlobalTables, SameSchemaNamesTheFirstDifferingRegion) {
    const KeySchema plain{{"Artist", ScalarType::S}, std::nullopt};
    const KeySchema sorted{{"Artist", ScalarType::S},
                           models::dynamodb::key::KeyElement{"Title", ScalarType::S}};
    const KeySchema retyped{{"Artist", ScalarType::N}, std::nullopt};
    const std::vector<Joining> joining{{legacy_europe, nullptr, plain},
                                       {legacy_east, nullptr, retyped},
                                       {legacy_west, nullptr, sorted}};
    EXPECT_EQ(refusal([&] { replicas::legacy::same_schema("Music2", joining, plain); }),
              "One or more parameter values were invalid: Table Music2 in region us-east-1 does "
              "not have the key schema of the global table");
    EXPECT_EQ(refusal([&] { replicas::legacy::same_schema("Music2", {joining[0]}, plain); }), "");
}

TEST_F(LegacyGlobalTables, CreateSettlesAndUpdateLinksAndUnlinks) {
    for (const auto& region : {legacy_east, legacy_europe, legacy_west}) create(region, "Music2");
    const auto created = service.replicas().create_global_table(
        "Music2", {legacy_east.name(), legacy_europe.name()});
    EXPECT_EQ(created.global_table_status, GlobalTableStatus::CREATING);
    EXPECT_EQ(created.global_table_arn, "arn:aws:dynamodb::123456789012:global-table/Music2");
    EXPECT_EQ(created.replication_group, (std::vector<std::string>{"eu-west-1", "us-east-1"}));
    EXPECT_EQ(runner->pending(), 1u);
    runner->run_all();
    EXPECT_EQ(service.replicas().describe_global_table("Music2").global_table_status,
              GlobalTableStatus::ACTIVE);

    // A refused update (one entry of several) applies none of them.
    using models::dynamodb::global_tables::CreateMember;
    using models::dynamodb::global_tables::DeleteMember;
    EXPECT_EQ(refusal([&] {
                  service.replicas().update_global_table(
                      "Music2", {CreateMember{legacy_west.name()}, DeleteMember{"ap-south-1"}});
              }),
              "Replica not found in region: ap-south-1");
    EXPECT_FALSE(linked(legacy_west, "Music2"));
    EXPECT_EQ(refusal([&] {
                  service.replicas().update_global_table(
                      "Music2",
                      {CreateMember{legacy_west.name()}, CreateMember{legacy_west.name()}});
              }),
              "One or more parameter values were invalid: Table Music2 in region us-west-2 is "
              "already a replica of a global table");
    EXPECT_FALSE(linked(legacy_west, "Music2"));

    const auto grown = service.replicas().update_global_table(
        "Music2", {CreateMember{legacy_west.name()}, DeleteMember{legacy_europe.name()}});
    EXPECT_EQ(grown.global_table_status, GlobalTableStatus::UPDATING);
    EXPECT_EQ(grown.replication_group, (std::vector<std::string>{"us-east-1", "us-west-2"}));
    EXPECT_TRUE(linked(legacy_west, "Music2"));
    EXPECT_FALSE(linked(legacy_europe, "Music2"));
    EXPECT_TRUE(service.catalog()->find(legacy_europe, "Music2"));
    runner->run_all();
    EXPECT_EQ(service.replicas().describe_global_table("Music2").global_table_status,
              GlobalTableStatus::ACTIVE);
    EXPECT_EQ(
        refusal([&] { service.replicas().create_global_table("Music2", {legacy_europe.name()}); }),
        "Global table with this name already exists");
}

TEST_F(LegacyGlobalTables, MembersJoinInAnyOrderAndReplicate) {
    for (const auto& region : {legacy_east, legacy_europe, legacy_west}) create(region, "Music2");
    service.replicas().create_global_table("Music2", {legacy_east.name()});
    using models::dynamodb::global_tables::CreateMember;
    service.replicas().update_global_table(
        "Music2", {CreateMember{legacy_west.name()}, CreateMember{legacy_europe.name()}});
    for (const auto& region : {legacy_east, legacy_europe, legacy_west})
        EXPECT_TRUE(linked(region, "Music2")) << region.name();
    put(legacy_west, "Music2", "west");
    runner->run_all();
    for (const auto& region : {legacy_east, legacy_europe}) {
        EXPECT_EQ(service.tables().describe_table(region, TableRef::parse("Music2")).item_count, 1u)
            << region.name();
    }
}

// A first item written between the check and the link: the link is refused, nothing stays.
TEST_F(LegacyGlobalTables, AJoinRacedByAWriteLeavesNoGroupAndNoLink) {
    create(legacy_east, "Music2");
    create(legacy_europe, "Music2");
    std::vector<Joining> joining{replicas::legacy::joinable(service, "Music2", legacy_europe),
                                 replicas::legacy::joinable(service, "Music2", legacy_east)};
    put(legacy_east, "Music2", "late");

    replicas::group::Members members;
    for (const auto& region : {legacy_europe, legacy_east}) {
        models::dynamodb::replicas::ReplicaDescription member;
        member.region = region;
        member.status = TableStatus::ACTIVE;
        members.replicas.emplace(region, member);
    }
    auto group = std::make_shared<replicas::group::ReplicaGroup>(
        "Music2", std::move(members), clock::WallTime{}, replicas::group::GroupVersion::V2017_11_29,
        models::dynamodb::replicas::MultiRegionConsistency::EVENTUAL);
    service.global_tables()->claim(group);
    EXPECT_EQ(refusal([&] { replicas::legacy::attach(service, joining, group, true); }),
              "One or more parameter values were invalid: Table Music2 in region us-east-1 must "
              "be empty to join a global table");
    EXPECT_FALSE(service.global_tables()->find("Music2"));
    EXPECT_FALSE(linked(legacy_europe, "Music2"));
    EXPECT_FALSE(linked(legacy_east, "Music2"));
    EXPECT_EQ(runner->pending(), 0u);
}

TEST_F(LegacyGlobalTables, SettingsAppliedToOneTable) {
    TableDescription on_demand;
    on_demand.name = "Music2";
    on_demand.region = legacy_east;
    on_demand.status = TableStatus::ACTIVE;
    on_demand.billing_mode = BillingMode::PAY_PER_REQUEST;
    TableDescription provisioned = on_demand;
    provisioned.billing_mode = BillingMode::PROVISIONED;
    provisioned.provisioned_throughput.read_capacity_units = 5;
    provisioned.provisioned_throughput.write_capacity_units = 5;
    const auto now = clock::WallTime(std::chrono::seconds(1'704'067'200));
    const std::string invalid = "One or more parameter values were invalid: ";

    GlobalSettingsUpdate with_capacity{
        "Music2", BillingMode::PAY_PER_REQUEST, std::nullopt, {{"us-east-1", 5}}};
    GlobalSettingsUpdate write_only{"Music2", BillingMode::PROVISIONED, 5, {}};
    GlobalSettingsUpdate both{"Music2", BillingMode::PROVISIONED, 5, {{"us-east-1", 7}}};
    GlobalSettingsUpdate same_write{"Music2", std::nullopt, 5, {}};
    struct Case {
        const char* what;
        TableDescription table;
        GlobalSettingsUpdate request;
        std::string message;
    };
    const std::vector<Case> refused{
        {"capacity for on-demand billing", on_demand, with_capacity,
         invalid + "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when "
                   "BillingMode is PAY_PER_REQUEST"},
        {"provisioned without read capacity", on_demand, write_only,
         invalid + "ProvisionedThroughput must be specified when BillingMode is PROVISIONED"},
    };
    for (const auto& entry : refused) {
        EXPECT_EQ(
            refusal([&] { replicas::settings::settings_applied(entry.table, entry.request, now); }),
            entry.message)
            << entry.what;
    }
    const auto switched = replicas::settings::settings_applied(on_demand, both, now);
    EXPECT_EQ(switched.billing_mode, BillingMode::PROVISIONED);
    EXPECT_EQ(switched.status, TableStatus::UPDATING);
    EXPECT_EQ(switched.provisioned_throughput.read_capacity_units, 7u);
    EXPECT_EQ(switched.provisioned_throughput.write_capacity_units, 5u);
    EXPECT_EQ(replicas::settings::settings_applied(provisioned, same_write, now), provisioned);
}

TEST_F(LegacyGlobalTables, SettingsChangeEveryMemberOrNone) {
    create(legacy_east, "Music2");
    create(legacy_europe, "Music2");
    service.replicas().create_global_table("Music2", {legacy_east.name(), legacy_europe.name()});
    runner->run_all();
    GlobalSettingsUpdate switch_all{
        "Music2", BillingMode::PROVISIONED, 5, {{"us-east-1", 5}, {"eu-west-1", 5}}};

    // A member that is UPDATING refuses the whole request; the other keeps its billing.
    TableUpdate protect;
    protect.deletion_protection = true;
    service.tables().update_table(legacy_europe, TableRef::parse("Music2"), protect);
    EXPECT_EQ(refusal([&] { service.replicas().update_global_table_settings(switch_all); }),
              "Attempt to change a resource which is still in use: Table is being updated: Music2");
    EXPECT_EQ(service.tables().describe_table(legacy_east, TableRef::parse("Music2")).billing_mode,
              BillingMode::PAY_PER_REQUEST);
    runner->run_all();

    const auto settings = service.replicas().update_global_table_settings(switch_all);
    ASSERT_EQ(settings.replica_settings.size(), 2u);
    for (const auto& replica : settings.replica_settings) {
        EXPECT_EQ(replica.billing_mode, BillingMode::PROVISIONED) << replica.region_name;
        EXPECT_EQ(replica.read_capacity_units, 5u);
        EXPECT_EQ(replica.write_capacity_units, 5u);
        EXPECT_EQ(replica.replica_status, TableStatus::ACTIVE);
    }
    EXPECT_EQ(service.tables().describe_table(legacy_east, TableRef::parse("Music2")).status,
              TableStatus::UPDATING);
    EXPECT_EQ(runner->pending(), 2u);
    runner->run_all();

    // The same write capacity again changes nothing and starts no activation.
    service.replicas().update_global_table_settings({"Music2", std::nullopt, 5, {}});
    EXPECT_EQ(runner->pending(), 0u);
    EXPECT_EQ(service.tables().describe_table(legacy_east, TableRef::parse("Music2")).status,
              TableStatus::ACTIVE);
}

TEST_F(LegacyGlobalTables, SettingsShowGlobalIndexesOnly) {
    NewTable table;
    table.name = "Indexed";
    table.billing_mode = BillingMode::PAY_PER_REQUEST;
    table.key_schema = {test_support::ddb::hash("Artist"), test_support::ddb::range("Title")};
    table.attribute_definitions = {
        {"Artist", ScalarType::S}, {"Title", ScalarType::S}, {"Year", ScalarType::N}};
    table.stream = StreamSpecification{true, StreamViewType::NEW_AND_OLD_IMAGES};
    table.local_indexes = {{test_support::ddb::index_on(
        "ByYear", {test_support::ddb::hash("Artist"), test_support::ddb::range("Year")})}};
    table.global_indexes = {
        {test_support::ddb::index_on("Years", {test_support::ddb::hash("Year")})}};
    service.tables().create_table(legacy_east, table);
    runner->run_all();
    service.replicas().create_global_table("Indexed", {legacy_east.name()});
    const auto settings = service.replicas().describe_global_table_settings("Indexed");
    ASSERT_EQ(settings.replica_settings.size(), 1u);
    const auto& indexes = settings.replica_settings[0].index_settings;
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].index_name, "Years");
    EXPECT_EQ(indexes[0].index_status, TableStatus::ACTIVE);
    EXPECT_EQ(refusal([&] { service.replicas().describe_global_table_settings("Other"); }),
              "Global table not found: Other");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::legacy_global_tables_test
