/*
 * Runs tables of JSON bodies through the decoders and compares the outcome text, "ok" or the error
 * code with its message. The leading text `one` or `two` in a row has to match the number of
 * violations that follow it, and these are joined with "; " in the order the decoder gathers them.
 * Changing the order of reads or checks in a decoder therefore breaks rows here even when the same
 * rules are still enforced. The last test covers the opposite direction, building models by hand
 * and comparing the encoded JSON text.
 */
#include "routes/dynamodb/decode/global_tables.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "routes/dynamodb/decode/decode_texts_test.hpp"
#include "routes/dynamodb/encode/replicas.hpp"
#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::global_tables {
namespace {

using namespace test_texts;
using test_support::dynamo_outcome;

// Shared start of the errors thrown at once, for a wrong choice of action or a refused member;
// gathered violations start with `one` or `two` instead.
const std::string invalid = "ValidationException: One or more parameter values were invalid: ";

// Rows mostly stop at the table name, because the name is decoded first: a body without a name but
// with an empty Replica element reports globalTableName alone.
TEST(GlobalTableDecoding, NamesAndReplicationGroups) {
    // The decoded values are dropped; only whether and what the calls throw matters to the
    // outcome.
    const auto create = [](const DynamoInput& input) {
        global_table_name(input);
        replication_group(input);
    };
    // The empty name breaks pattern and length and so needs `two`, while "ab" breaks only the
    // length. The number 5 fails as a type error before any name rule runs. The last row pins the
    // count from 1 in paths: the second element is number 2.
    expect_outcomes(
        {
            {R"({"GlobalTableName":"Music","ReplicationGroup":[]})", "ok"},
            {R"({"ReplicationGroup":[{}]})", one + null_at("globalTableName")},
            {R"({"GlobalTableName":"ab"})",
             one + value_at("ab", "globalTableName",
                            "Member must have length greater than or equal to 3")},
            {R"({"GlobalTableName":""})",
             two + value_at("", "globalTableName", pattern) + "; " +
                 value_at("", "globalTableName",
                          "Member must have length greater than or equal to 3")},
            {R"({"GlobalTableName":5})",
             "SerializationException: NUMBER_VALUE cannot be converted to String"},
            {R"({"GlobalTableName":"Music"})", one + null_at("replicationGroup")},
            {R"({"GlobalTableName":"Music","ReplicationGroup":[{"RegionName":"a"},{}]})",
             one + null_at("replicationGroup.2.member.regionName")},
        },
        create);
}

// An empty Create object still counts as given, so beside a Delete it is the choice that fails,
// not the missing region. A null Create does not count, which leaves Delete as the single action.
TEST(GlobalTableDecoding, ReplicaUpdatesAndPages) {
    expect_outcomes(
        {
            {R"({"ReplicaUpdates":[]})", "ok"},
            {R"({})", one + null_at("replicaUpdates")},
            {R"({"ReplicaUpdates":[{"Create":{},"Delete":{"RegionName":"x"}}]})",
             invalid + "A ReplicaUpdate must contain exactly one of Create or Delete"},
            {R"({"ReplicaUpdates":[{"Create":null,"Delete":{}}]})",
             one + null_at("replicaUpdates.1.member.delete.regionName")},
        },
        [](const DynamoInput& input) { replica_updates(input); });
    // The limit 0.5 is shown as "0" because it is floored before the check. In the last row
    // RegionName has the wrong type, yet only the two violations appear, since they are rejected
    // before RegionName is read.
    expect_outcomes(
        {
            {R"({"Limit":100000,"RegionName":"eu-west-1"})", "ok"},
            {R"({"Limit":0.5})",
             one + value_at("0", "limit", "Member must have value greater than or equal to 1")},
            {R"({"ExclusiveStartGlobalTableName":"a","Limit":0,"RegionName":5})",
             two +
                 value_at("a", "exclusiveStartGlobalTableName",
                          "Member must have length greater than or equal to 3") +
                 "; " +
                 value_at("0", "limit", "Member must have value greater than or equal to 1")},
        },
        [](const DynamoInput& input) { list_global_tables(input); });
}

// A refused member given as an empty list is still present, and its refusal wins over the missing
// GlobalTableName in the same body. The last row shows two violations of one element reported
// together under the same element path.
TEST(GlobalTableDecoding, SettingsUpdates) {
    expect_outcomes(
        {
            {R"({"GlobalTableName":"Music","GlobalTableBillingMode":"PROVISIONED",
                "ReplicaSettingsUpdate":[{"RegionName":"x","ReplicaProvisionedReadCapacityUnits":5}]})",
             "ok"},
            {R"({"GlobalTableGlobalSecondaryIndexSettingsUpdate":[]})",
             invalid + "GlobalTableGlobalSecondaryIndexSettingsUpdate are not supported by "
                       "quoravin yet"},
            {R"({"GlobalTableName":"Music","GlobalTableBillingMode":"FREE",
                "GlobalTableProvisionedWriteCapacityUnits":0})",
             two +
                 value_at("FREE", "globalTableBillingMode",
                          "Member must satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]") +
                 "; " +
                 value_at("0", "globalTableProvisionedWriteCapacityUnits",
                          "Member must have value greater than or equal to 1")},
            {R"({"GlobalTableName":"Music","ReplicaSettingsUpdate":[{"ReplicaTableClass":"STANDARD"}]})",
             invalid + "ReplicaTableClass are not supported by quoravin yet"},
            {R"({"GlobalTableName":"Music","ReplicaSettingsUpdate":[{"ReplicaProvisionedReadCapacityUnits":0}]})",
             two + null_at("replicaSettingsUpdate.1.member.regionName") + "; " +
                 value_at("0", "replicaSettingsUpdate.1.member.replicaProvisionedReadCapacityUnits",
                          "Member must have value greater than or equal to 1")},
        },
        [](const DynamoInput& input) { settings_update(input); });
}

// The comparison is on exact text, so key order, explicit nulls and number format all count. The
// expected keys stand in alphabetical order.
TEST(GlobalTableEncoding, PagesAndSettings) {
    namespace model = models::dynamodb::global_tables;
    // An empty page still writes both members, with null for the missing last name.
    EXPECT_EQ(encode::replicas::global_page({}).dump(),
              R"({"GlobalTables":[],"LastEvaluatedGlobalTableName":null})");
    // 1704067200123 milliseconds must come out as 1704067200.123, seconds with the milliseconds
    // kept as a fraction.
    model::GlobalTableDescription table{
        "Music",
        "arn",
        {"eu-west-1"},
        models::date_time::Instant(std::chrono::milliseconds(1'704'067'200'123)),
        model::GlobalTableStatus::ACTIVE};
    EXPECT_EQ(encode::replicas::global_table(table).dump(),
              R"({"CreationDateTime":1704067200.123,"GlobalTableArn":"arn",)"
              R"("GlobalTableName":"Music","GlobalTableStatus":"ACTIVE",)"
              R"("ReplicationGroup":[{"RegionName":"eu-west-1"}]})");
    // Only the region and billing mode are set, so the other expected values, such as ACTIVE, the
    // zero capacities and the nulls, show what the encoder writes for an otherwise untouched
    // description.
    model::ReplicaSettingsDescription replica;
    replica.region_name = "eu-west-1";
    replica.billing_mode = models::dynamodb::table::BillingMode::PAY_PER_REQUEST;
    EXPECT_EQ(encode::replicas::replica_settings(replica).dump(),
              R"({"RegionName":"eu-west-1","ReplicaBillingModeSummary":{"BillingMode":)"
              R"("PAY_PER_REQUEST","LastUpdateToPayPerRequestDateTime":null},)"
              R"("ReplicaGlobalSecondaryIndexSettings":null,)"
              R"("ReplicaProvisionedReadCapacityUnits":0,"ReplicaProvisionedWriteCapacityUnits":0,)"
              R"("ReplicaStatus":"ACTIVE","ReplicaTableClassSummary":null})");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::global_tables
