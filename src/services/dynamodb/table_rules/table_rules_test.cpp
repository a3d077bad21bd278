/*
 * Checks creation and update_request, mostly against exact error texts. Each row of the first test
 * alters a fresh on-demand table keyed by pk and runs creation from its first rule, so a row about
 * a late rule has to satisfy the earlier ones; that is why some rows add definitions or throughput
 * beside the change they are about. The other tests read the typed schema and the spec order of a
 * valid table, and tell update requests that change nothing or are incomplete from one that
 * passes.
 */
#include "services/dynamodb/table_rules/table_rules.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"

namespace quoravin::services::dynamodb::table_rules {
namespace {

// The rows about KeySchema structure and about units past the bound expect messages without this
// start.
const std::string prefix = "One or more parameter values were invalid: ";

using test_support::ddb::hash;
using test_support::ddb::index_on;
using test_support::ddb::range;
AttributeDefinition defined(std::string name, ScalarType type = ScalarType::S) {
    return {std::move(name), type};
}

// An on-demand table keyed by pk.
NewTable base() { return service_test::on_demand_table("Music", "pk"); }


struct Case {
    const char* name;
    std::function<void(NewTable&)> change;
    std::string message;  // empty: the table passes
};

TEST(TableRules, CreationMessagesInRuleOrder) {
    const std::vector<Case> cases = {
        {"provisioned at the bound",
         [](NewTable& t) {
             t.billing_mode = BillingMode::PROVISIONED;
             // 1,000,000,000,000 is the bound itself and passes; the next row goes one above it.
             t.provisioned_throughput = Throughput{1'000'000'000'000, 1};
         },
         ""},
        {"read units past the bound come first",
         [](NewTable& t) {
             // A table without a billing mode is treated as provisioned, so the bounds apply. Both
             // values are one too high, and the read units are checked first.
             t.billing_mode.reset();
             t.provisioned_throughput = Throughput{1'000'000'000'001, 1'000'000'000'001};
         },
         "Given value 1000000000001 for ReadCapacityUnits is out of bounds"},
        {"no billing mode, no throughput",
         [](NewTable& t) { t.billing_mode.reset(); },
         prefix + "ReadCapacityUnits and WriteCapacityUnits must both be specified when "
                  "BillingMode is PROVISIONED"},
        {"on demand with throughput",
         [](NewTable& t) { t.provisioned_throughput = Throughput{1, 1}; },
         prefix + "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when "
                  "BillingMode is PAY_PER_REQUEST"},
        {"hash key defined under another name",
         [](NewTable& t) { t.attribute_definitions = {defined("other")}; },
         prefix + "Some index key attributes are not defined in AttributeDefinitions. Keys: [pk], "
                  "AttributeDefinitions: [other]"},
        {"range key without definition",
         [](NewTable& t) { t.key_schema = {hash("pk"), range("sk")}; },
         "Invalid KeySchema: Some index key attribute have no definition"},
        {"one name twice",
         [](NewTable& t) { t.key_schema = {hash("pk"), range("pk")}; },
         "Invalid KeySchema: Some index key attribute have no definition"},
        {"no definitions at all",
         [](NewTable& t) { t.attribute_definitions.clear(); },
         "Invalid KeySchema: Some index key attribute have no definition"},
        {"first element RANGE",
         [](NewTable& t) { t.key_schema = {range("pk")}; },
         "Invalid KeySchema: The first KeySchemaElement is not a HASH key type"},
        {"second element HASH",
         [](NewTable& t) {
             // sk gets a definition as well, because an undefined key would be refused by
             // keys_defined before the key types are looked at.
             t.key_schema = {hash("pk"), hash("sk")};
             t.attribute_definitions.push_back(defined("sk"));
         },
         "Invalid KeySchema: The second KeySchemaElement is not a RANGE key type"},
        {"empty key schema",
         [](NewTable& t) {
             // With no elements no key is missing and key_structure returns at once, so the
             // refusal comes from typed_schema.
             t.key_schema.clear();
             t.attribute_definitions.clear();
         },
         "Invalid KeySchema: The first KeySchemaElement is not a HASH key type"},
        {"unused definition without indexes",
         [](NewTable& t) { t.attribute_definitions.push_back(defined("extra", ScalarType::N)); },
         prefix + "Number of attributes in KeySchema does not exactly match number of attributes "
                  "defined in AttributeDefinitions"},
        {"unused definition with an index",
         [](NewTable& t) {
             // pk is a key of both table and index but counted once, so one name stands against
             // two definitions. With an index present, the message lists both sides instead of
             // only stating the mismatch.
             t.attribute_definitions.push_back(defined("extra", ScalarType::N));
             t.global_indexes = std::vector{index_on("byPk", {hash("pk")})};
         },
         prefix + "Some AttributeDefinitions are not used. AttributeDefinitions: [pk, extra], keys "
                  "used: [pk]"},
        {"a key shared by table and index counts once",
         [](NewTable& t) {
             // The names gathered are pk from the table, then sk from the index, whose range key
             // pk is already there. That makes 2, matching the 2 definitions.
             t.attribute_definitions.push_back(defined("sk"));
             t.global_indexes = std::vector{index_on("bySk", {hash("sk"), range("pk")})};
         },
         ""},
        {"stream off without view type",
         [](NewTable& t) { t.stream = StreamSpecification{false, std::nullopt}; },
         ""},
        {"stream on with view type",
         [](NewTable& t) { t.stream = StreamSpecification{true, StreamViewType::KEYS_ONLY}; },
         ""},
        {"stream on without view type",
         [](NewTable& t) { t.stream = StreamSpecification{true, std::nullopt}; },
         prefix + "StreamViewType is required when StreamEnabled is true"},
        {"stream off with view type",
         [](NewTable& t) { t.stream = StreamSpecification{false, StreamViewType::NEW_IMAGE}; },
         prefix + "Table is being created with a stream disabled, UpdateViewType should not be "
                  "specified"},
        {"on-demand read units of -1",
         [](NewTable& t) { t.on_demand_throughput = OnDemandThroughput{-1, std::nullopt}; },
         prefix + "Requested MaxReadRequestUnits for OnDemandThroughput for table is outside of "
                  "valid range"},
        {"on-demand read units of 5", [](NewTable& t) { t.on_demand_throughput = OnDemandThroughput{5, 7}; }, ""},
        {"empty on-demand object", [](NewTable& t) { t.on_demand_throughput = OnDemandThroughput{}; }, ""},
        {"empty on-demand object on a provisioned table",
         [](NewTable& t) {
             // Throughput is set so that the billing check passes and the on-demand rule is
             // reached, which accepts an object with neither limit.
             t.billing_mode = BillingMode::PROVISIONED;
             t.provisioned_throughput = Throughput{1, 1};
             t.on_demand_throughput = OnDemandThroughput{};
         },
         ""},
        {"on-demand limit on a provisioned table",
         [](NewTable& t) {
             t.billing_mode = BillingMode::PROVISIONED;
             t.provisioned_throughput = Throughput{1, 1};
             // The read limit is absent, so the message names the write limit.
             t.on_demand_throughput = OnDemandThroughput{std::nullopt, 4};
         },
         prefix + "MaxWriteRequestUnits for OnDemandThroughput cannot be specified when table "
                  "BillingMode is PROVISIONED."},
    };
    for (const auto& one : cases) {
        auto table = base();
        one.change(table);
        try {
            creation(table);
            // Runs when creation accepted the table, and fails the rows that expected a refusal. A
            // row that should pass but throws fails in the handler, where its empty message is
            // compared with the error's.
            EXPECT_EQ(one.message, "") << one.name << " passed";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, one.message) << one.name;
            EXPECT_EQ(error.code, "ValidationException") << one.name;
            EXPECT_EQ(error.status, 400) << one.name;
        }
    }
}

TEST(TableRules, TypedSchemaAndSpecsOfAValidTable) {
    auto table = base();
    table.key_schema = {hash("pk"), range("sk")};
    // B and N differ from the S that defined gives by default, so the checks below show that the
    // types come from the definitions. album is a key of the indexes alone and must still be
    // defined, or they would be refused.
    table.attribute_definitions = {defined("pk", ScalarType::B), defined("sk", ScalarType::N),
                                   defined("album")};
    // Filled before the global list, while the specs must come back global first.
    table.local_indexes = std::vector{index_on("local", {hash("pk"), range("album")})};
    table.global_indexes = std::vector{index_on("global", {hash("album")})};
    const auto validated = creation(table);
    EXPECT_EQ(validated.key_schema.hash, (models::dynamodb::key::KeyElement{"pk", ScalarType::B}));
    EXPECT_EQ(validated.key_schema.range,
              (models::dynamodb::key::KeyElement{"sk", ScalarType::N}));
    ASSERT_EQ(validated.index_specs.size(), 2u);
    EXPECT_EQ(validated.index_specs[0].name, "global");
    EXPECT_EQ(validated.index_specs[1].name, "local");
}

TEST(TableRules, UpdateRequestShape) {
    TableUpdate only_definitions;
    // Attribute definitions by themselves count as no change, so this request is refused like an
    // empty one.
    only_definitions.attribute_definitions = std::vector{defined("pk")};
    try {
        update_request(only_definitions);
        // Makes the test fail when nothing is thrown, since the handler is then skipped.
        ADD_FAILURE() << "an update of nothing passed";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message,
                  "At least one of ProvisionedThroughput, BillingMode, UpdateStreamEnabled, "
                  "GlobalSecondaryIndexUpdates or SSESpecification or ReplicaUpdates is required");
    }
    TableUpdate protection;
    // Deletion protection alone makes an update, although the message above does not list it.
    protection.deletion_protection = true;
    EXPECT_NO_THROW(update_request(protection));
    TableUpdate provisioned;
    // Asking for PROVISIONED requires throughput in the same request, and none is given.
    provisioned.billing_mode = BillingMode::PROVISIONED;
    EXPECT_THROW(update_request(provisioned), AwsError);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::table_rules
