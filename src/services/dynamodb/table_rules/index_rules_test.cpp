/*
 * Checks the index rules through created, described and update_request. The refusals of created
 * sit in one table of cases: each row changes a fresh base table, and the loop expects either a
 * quiet pass or one exact message, so a row that breaks two rules also pins down which rule comes
 * first. The typed schema is passed to created apart from the table, so the constants here have to
 * agree with base. Two further tests cover the order and description of the specs, and the limits
 * on a list of index updates.
 */
#include "services/dynamodb/table_rules/index_rules.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"

namespace quoravin::services::dynamodb::index_rules {
namespace {

// Start of the messages for invalid parameters. The rows for one name used twice and for units
// past the bound expect text without it.
const std::string prefix = "One or more parameter values were invalid: ";

using test_support::ddb::hash;
using test_support::ddb::index_on;
using test_support::ddb::range;

// An on-demand table keyed by pk and sk, with a third attribute a defined.
NewTable base() {
    // The definitions end up as pk, sk, a in that order, and the row with an undefined attribute
    // prints them so. Adding or reordering one changes that expected text.
    auto table = service_test::on_demand_table("Music", "pk");
    table.key_schema.push_back(range("sk"));
    table.attribute_definitions.push_back({"sk", ScalarType::S});
    table.attribute_definitions.push_back({"a", ScalarType::N});
    return table;
}


// Must name the same keys and types as base, since created compares local indexes with the schema
// passed in and not with table.key_schema. The row that uses hash_only shows it: base has a range
// key, yet the index is refused for lack of one.
const KeySchema table_schema{KeyElement{"pk", ScalarType::S}, KeyElement{"sk", ScalarType::S}};
const KeySchema hash_only{KeyElement{"pk", ScalarType::S}, std::nullopt};

struct Case {
    const char* name;
    std::function<void(NewTable&)> change;
    std::string message;  // empty: the indexes pass
    const KeySchema* schema = &table_schema;
};

std::vector<NewIndex> copies(const NewIndex& index, std::size_t count) {
    std::vector<NewIndex> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(index);
        // The suffix keeps names apart: copies of g become g0, g1 and so on. With equal names a
        // list within the limit would be refused for duplicates.
        out.back().name += std::to_string(i);
    }
    return out;
}

TEST(IndexRules, CreatedMessagesInRuleOrder) {
    // Both indexes are captured by reference in the rows below and read when the loop runs, so
    // they have to live as long as cases.
    const auto global_a = index_on("g", {hash("a")});
    const auto local_a = index_on("l", {hash("pk"), range("a")});
    const std::vector<Case> cases = {
        {"empty global list before empty local list",
         [](NewTable& t) {
             // emplace leaves a list that is present but empty, which is refused, while an absent
             // list is not. With both lists empty, the global one is reported.
             t.global_indexes.emplace();
             t.local_indexes.emplace();
         },
         prefix + "List of GlobalSecondaryIndexes is empty"},
        {"20 global and 5 local indexes",
         [&](NewTable& t) {
             // The largest counts that pass. One more of either kind, 21 or 6, is refused in the
             // next two rows.
             t.global_indexes = copies(global_a, 20);
             t.local_indexes = copies(local_a, 5);
         },
         ""},
        {"21 global indexes",
         [&](NewTable& t) { t.global_indexes = copies(global_a, 21); },
         prefix + "GlobalSecondaryIndex count exceeds the per-table limit of 20"},
        {"6 local indexes",
         [&](NewTable& t) { t.local_indexes = copies(local_a, 6); },
         prefix + "Number of LocalSecondaryIndexes exceeds per-table limit of 5"},
        {"a global and a local index of one name",
         [](NewTable& t) {
             // Each index is valid by itself and they differ in kind, so the refusal shows that
             // both kinds share one set of names.
             t.global_indexes = std::vector{index_on("same", {hash("a")})};
             t.local_indexes = std::vector{index_on("same", {hash("pk"), range("a")})};
         },
         prefix + "Duplicate index name: same"},
        {"local index on a hash-only table, before its own keys",
         [](NewTable& t) { t.local_indexes = std::vector{index_on("l", {hash("undefined")})}; },
         prefix + "Table KeySchema does not have a range key, which is required when specifying "
                  "a LocalSecondaryIndex",
         &hash_only},
        {"local index led by another hash key, also without range",
         [](NewTable& t) { t.local_indexes = std::vector{index_on("l", {hash("a")})}; },
         prefix + "Index KeySchema does not have the same leading hash key as table KeySchema for "
                  "index: l. index hash key: a, table hash key: pk"},
        {"local index without range",
         [](NewTable& t) { t.local_indexes = std::vector{index_on("l", {hash("pk")})}; },
         prefix + "Index KeySchema does not have a range key for index: l"},
        {"global index on an undefined attribute",
         [](NewTable& t) {
             t.global_indexes = std::vector{index_on("g", {hash("x"), range("a")})};
         },
         prefix + "Some index key attributes are not defined in AttributeDefinitions. Keys: [x], "
                  "AttributeDefinitions: [pk, sk, a]"},
        {"global index of one name twice",
         [](NewTable& t) { t.global_indexes = std::vector{index_on("g", {hash("a"), range("a")})}; },
         "Both the Hash Key and the Range Key element in the KeySchema have the same name"},
        {"INCLUDE without attributes",
         [](NewTable& t) {
             auto index = index_on("g", {hash("a")});
             index.projection.type = ProjectionType::INCLUDE;
             t.global_indexes = std::vector{index};
         },
         ""},
        {"KEYS_ONLY with attributes",
         [](NewTable& t) {
             auto index = index_on("g", {hash("a")});
             index.projection.type = ProjectionType::KEYS_ONLY;
             index.projection.non_key_attributes = std::vector<std::string>{"x"};
             t.global_indexes = std::vector{index};
         },
         prefix + "ProjectionType is KEYS_ONLY, but NonKeyAttributes is specified"},
        {"no projection type, after the key schema passed",
         [](NewTable& t) {
             auto index = index_on("g", {hash("a")});
             index.projection.type.reset();
             t.global_indexes = std::vector{index};
         },
         prefix + "Unknown ProjectionType: null"},
        {"throughput on an on-demand table's index",
         [](NewTable& t) {
             auto index = index_on("g", {hash("a")});
             index.provisioned_throughput = Throughput{1, 1};
             t.global_indexes = std::vector{index};
         },
         prefix + "ProvisionedThroughput should not be specified for index: g when BillingMode "
                  "is PAY_PER_REQUEST"},
        {"no throughput on a provisioned table's index",
         [](NewTable& t) {
             // created is called directly, so the billing rule for the table's own throughput,
             // which creation runs earlier, does not refuse this table first.
             t.billing_mode = BillingMode::PROVISIONED;
             t.global_indexes = std::vector{index_on("g", {hash("a")})};
         },
         prefix + "ProvisionedThroughput must be specified for index: g"},
        {"index write units past the bound",
         [](NewTable& t) {
             t.billing_mode = BillingMode::PROVISIONED;
             auto index = index_on("g", {hash("a")});
             // One above the bound of 1,000,000,000,000. The 5 read units pass, so the check goes
             // on to the write units.
             index.provisioned_throughput = Throughput{5, 1'000'000'000'001};
             t.global_indexes = std::vector{index};
         },
         "Given value 1000000000001 for WriteCapacityUnits is out of bounds"},
    };
    for (const auto& one : cases) {
        auto table = base();
        one.change(table);
        // Derived from the changed table, as creation does it, so a row switches the billing rules
        // just by setting billing_mode.
        const bool pay_per_request = table.billing_mode == BillingMode::PAY_PER_REQUEST;
        try {
            created(table, *one.schema, pay_per_request);
            // Reached when nothing was thrown, so a row that expects a message fails here. A row
            // that should pass but throws fails in the handler, where the error is compared with
            // the empty string.
            EXPECT_EQ(one.message, "") << one.name << " passed";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, one.message) << one.name;
            EXPECT_EQ(error.code, "ValidationException") << one.name;
        }
    }
}

TEST(IndexRules, SpecsInOrderAndTheirDescriptions) {
    auto table = base();
    table.billing_mode = BillingMode::PROVISIONED;
    auto by_date = index_on("byDate", {hash("a"), range("sk")});
    by_date.provisioned_throughput = Throughput{3, 4};
    // The local list is filled before the global one, yet specs[0] must be the global index: kind
    // decides the order, not assignment.
    table.local_indexes = std::vector{index_on("local", {hash("pk"), range("a")})};
    table.global_indexes = std::vector{by_date};
    const auto specs = created(table, table_schema, false);
    // Ends the test on another count, so that specs[0] and specs[1] are not read past the end.
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].kind, IndexKind::Global);
    EXPECT_EQ(specs[1].kind, IndexKind::Local);

    const std::string arn = "arn:aws:dynamodb:us-east-1:123456789012:table/Music";
    const auto global = specs[0].described(arn, IndexStatus::CREATING);
    EXPECT_EQ(global.arn, arn + "/index/byDate");
    // The index names a without a type; N comes from the definition in base.
    EXPECT_EQ(global.key_schema.hash, (KeyElement{"a", ScalarType::N}));
    ASSERT_TRUE(global.provisioned_throughput.has_value());
    EXPECT_EQ(global.provisioned_throughput->read_capacity_units, 3u);
    EXPECT_EQ(global.provisioned_throughput->write_capacity_units, 4u);
    EXPECT_EQ(global.status, IndexStatus::CREATING);
    EXPECT_FALSE(global.backfilling);
    EXPECT_FALSE(specs[1].described(arn, IndexStatus::CREATING).provisioned_throughput);
}

TEST(IndexRules, GlobalIndexUpdates) {
    const auto create = IndexUpdate{CreateIndex{index_on("new", {hash("a")})}};
    const auto update_a = IndexUpdate{UpdateIndex{"a", Throughput{1, 1}, std::nullopt}};
    const auto update_b = IndexUpdate{UpdateIndex{"b", Throughput{1, 1}, std::nullopt}};
    const auto drop = IndexUpdate{DeleteIndex{"old"}};
    // One create may travel with updates of other indexes as long as no index appears twice.
    EXPECT_NO_THROW(update_request({create, update_a, update_b}));
    try {
        update_request({create, drop});
        // Without this line a call that throws nothing would skip the handler and the test would
        // pass.
        ADD_FAILURE() << "two online changes passed";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "LimitExceededException");
        EXPECT_EQ(error.message,
                  "Subscriber limit exceeded: Only 1 online index can be created or deleted "
                  "simultaneously per table");
    }
    try {
        update_request({update_a, update_a});
        ADD_FAILURE() << "two updates of one index passed";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message,
                  prefix + "Only one global secondary index update per index is allowed "
                           "simultaneously. Index: a");
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::index_rules
