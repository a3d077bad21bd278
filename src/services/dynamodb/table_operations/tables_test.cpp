/*
 * Drives the table lifecycle through the service and checks answers, stored state and exact error
 * text. Background work waits in a runner until a test calls run_all, so tests can look at a table
 * between a call and its deferred activation or removal. Time and ids come from the fixture in a
 * predictable way, which lets whole ARNs and ids be compared. Two tests go below the service
 * calls: one retires a table directly and one uses a catalog of its own.
 */
#include <gtest/gtest.h>

#include "models/dynamodb/messages.hpp"
#include "models/error.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb {
namespace {

using service_test::east;
const Region west("eu-west-1");
const std::string account = "123456789012";

// A valid on-demand table with a hash key, a range key and one global index. Album is defined only
// because ByAlbum uses it as its key.
NewTable music(std::string name = "Music") {
    NewTable table;
    table.name = std::move(name);
    table.billing_mode = BillingMode::PAY_PER_REQUEST;
    table.key_schema = {test_support::ddb::hash("Artist"), test_support::ddb::range("SongTitle")};
    table.attribute_definitions = {
        {"Artist", ScalarType::S}, {"SongTitle", ScalarType::S}, {"Album", ScalarType::S}};
    table.global_indexes =
        std::vector{test_support::ddb::index_on("ByAlbum", {test_support::ddb::hash("Album")})};
    return table;
}

// Gives the error as one line, code then message, so a test can compare the full text.
std::string error_of(const std::function<void()>& call) { return test_support::outcome_line(call); }

// Two regions share one account, and the expected ARNs below are built from these values.
class Tables : public service_test::ServiceTest {
  protected:
    Tables() : ServiceTest({.regions = {east, west}, .account = account}) {}
};


TableRef named(const std::string& name) { return TableRef::parse(name); }

// Until the queued activation runs, the table can be described but is refused for use and
// deletion, and its name is already taken.
TEST_F(Tables, CreatingUntilTheActivationRuns) {
    const auto created = service.tables().create_table(east, music());
    EXPECT_EQ(created.status, TableStatus::CREATING);
    EXPECT_EQ(created.arn, "arn:aws:dynamodb:us-east-1:123456789012:table/Music");
    // The ids count up from one, and the table's is the first one drawn in this test.
    EXPECT_EQ(created.id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(created.created, time->now());
    EXPECT_EQ(created.last_update_to_pay_per_request, time->now());
    ASSERT_EQ(created.indexes.size(), 1u);
    EXPECT_EQ(created.indexes[0].arn, created.arn + "/index/ByAlbum");
    EXPECT_EQ(created.indexes[0].status, TableStatus::CREATING);

    EXPECT_EQ(service.tables().describe_table(east, named("Music")), created);
    EXPECT_EQ(error_of([&] { service.tables().create_table(east, music()); }),
              "ResourceInUseException: Table already exists: Music");
    // active_table reports a table that is not yet ACTIVE as not found, though describe_table has
    // just returned it.
    EXPECT_EQ(error_of([&] { tables::active_table(service, east, "Music"); }),
              "ResourceNotFoundException: Requested resource not found");
    EXPECT_EQ(error_of([&] { service.tables().delete_table(east, named("Music")); }),
              "ResourceInUseException: Attempt to change a resource which is still in use: Table "
              "is being created: Music");

    // Activation moves the table and the index created with it to ACTIVE together.
    runner->run_all();
    const auto active = service.tables().describe_table(east, named("Music"));
    EXPECT_EQ(active.status, TableStatus::ACTIVE);
    EXPECT_EQ(active.indexes[0].status, TableStatus::ACTIVE);
    EXPECT_EQ(active.item_count, 0u);
    EXPECT_NE(tables::active_table(service, east, "Music"), nullptr);

    // The same name in another region is another table.
    EXPECT_EQ(service.tables().create_table(west, music()).arn,
              "arn:aws:dynamodb:eu-west-1:123456789012:table/Music");
}

// A reference by ARN is matched by region and name but not by account: the foreign account still
// finds Music, while the eu-west-1 ARN is refused in us-east-1.
TEST_F(Tables, ReferencesByArn) {
    service.tables().create_table(east, music());
    EXPECT_EQ(
        service.tables()
            .describe_table(east, named("arn:aws:dynamodb:us-east-1:999999999999:table/Music"))
            .name,
        "Music");
    EXPECT_EQ(error_of([&] {
                  service.tables().describe_table(
                      east, named("arn:aws:dynamodb:eu-west-1:123456789012:table/Music"));
              }),
              "ResourceNotFoundException: Requested resource not found: Table: Music not found");
}

// A deleted table stays listed and keeps its name until the removal task runs, so both a second
// delete and a create are refused in between.
TEST_F(Tables, DeletingUntilTheRemovalRuns) {
    service.tables().create_table(east, music());
    runner->run_all();
    const auto deleting = service.tables().delete_table(east, named("Music"));
    EXPECT_EQ(deleting.status, TableStatus::DELETING);
    // Only the table's own status changes on deletion; its index still reads ACTIVE.
    EXPECT_EQ(deleting.indexes[0].status, TableStatus::ACTIVE);
    EXPECT_EQ(service.tables().list_tables(east, std::nullopt, std::nullopt).names,
              std::vector<TableName>{"Music"});
    EXPECT_EQ(error_of([&] { service.tables().delete_table(east, named("Music")); }),
              "ResourceInUseException: Attempt to change a resource which is still in use: Table "
              "is being deleted: Music");
    EXPECT_EQ(error_of([&] { service.tables().create_table(east, music()); }),
              "ResourceInUseException: Table already exists: Music");

    runner->run_all();
    EXPECT_TRUE(service.tables().list_tables(east, std::nullopt, std::nullopt).names.empty());
    EXPECT_EQ(error_of([&] { service.tables().describe_table(east, named("Music")); }),
              "ResourceNotFoundException: Requested resource not found: Table: Music not found");
}

// The activation queued by the create is still pending when the table turns DELETING, and must not
// bring it back to ACTIVE. The test retires the table directly, as delete_table refuses one that
// is still CREATING.
TEST_F(Tables, ActivationThatFindsDeletingChangesNothing) {
    service.tables().create_table(east, music());
    auto table = service.catalog()->find(east, "Music");
    tables::retire(service, *table->lock());
    // A copy, not a reference, so that the comparison after the run can show a change.
    const auto retired = table->lock()->description;
    runner->run_all();
    EXPECT_EQ(table->lock()->description, retired);
}

// A removal takes effect only when the id matches too. This stands for a delete whose task runs
// after the name was given to a new table.
TEST_F(Tables, RemovalOfARecreatedNameKeepsTheNewTable) {
    catalog::Catalog catalog;
    table_state::TableState state;
    state.description.name = "Music";
    state.description.region = east;
    state.description.id = "new";
    catalog.insert(std::move(state));
    catalog.remove(east, "Music", "old");
    ASSERT_NE(catalog.find(east, "Music"), nullptr);
    catalog.remove(east, "Music", "new");
    EXPECT_EQ(catalog.find(east, "Music"), nullptr);
}

TEST_F(Tables, ProtectedTableIsNotDeleted) {
    auto table = music();
    table.deletion_protection = true;
    service.tables().create_table(east, table);
    // The table must be ACTIVE first, or the delete would be refused as in use before protection
    // is looked at.
    runner->run_all();
    EXPECT_EQ(error_of([&] { service.tables().delete_table(east, named("Music")); }),
              "ValidationException: Resource cannot be deleted as it is currently protected "
              "against deletion. Disable deletion protection first.");
    EXPECT_EQ(service.tables().describe_table(east, named("Music")).status, TableStatus::ACTIVE);
}

// Each case spoils one part of a valid table. Afterwards no name is listed and no task is pending,
// so the refusals came before the insert and before any work was queued.
TEST_F(Tables, RefusalsStoreNothing) {
    struct Refusal {
        const char* name;
        std::function<void(NewTable&)> change;
        std::string error;
    };
    const std::vector<Refusal> cases = {
        {"resource policy", [](NewTable& t) { t.resource_policy = "[]"; },
         "ValidationException: Invalid policy document: the policy must be a JSON object"},
        {"reserved tag", [](NewTable& t) { t.tags = {{"aws:x", "v"}}; },
         "ValidationException: One or more parameter values were invalid: Tag keys starting with "
         "'aws:' are reserved for system use"},
        {"local index on a hash-only table",
         [](NewTable& t) {
             // Drops SongTitle, leaving a hash-only table, and turns ByAlbum into a local index.
             // Its hash also differs from the table's, but the missing range key is checked first
             // and is the error reported.
             t.key_schema.pop_back();
             t.local_indexes = t.global_indexes;
             t.global_indexes.reset();
         },
         "ValidationException: One or more parameter values were invalid: Table KeySchema does "
         "not have a range key, which is required when specifying a LocalSecondaryIndex"},
    };
    for (const auto& one : cases) {
        auto table = music();
        one.change(table);
        EXPECT_EQ(error_of([&] { service.tables().create_table(east, table); }), one.error)
            << one.name;
    }
    EXPECT_TRUE(service.tables().list_tables(east, std::nullopt, std::nullopt).names.empty());
    EXPECT_EQ(runner->pending(), 0u);
    // A stream that is off, tags and encryption are kept.
    auto table = music();
    table.stream = StreamSpecification{false, std::nullopt};
    // Neither key is reserved: the first has no colon and the second is in capitals, so the prefix
    // match is exact and case-sensitive.
    table.tags = {{"aws", "1"}, {"AWS:x", "2"}};
    // A bare key name is expanded to an ARN in the table's region and account.
    table.sse = models::dynamodb::requests::SseSettings{true, "k1"};
    EXPECT_EQ(service.tables().create_table(east, table).kms_key_arn,
              std::optional<std::string>("arn:aws:kms:us-east-1:123456789012:key/k1"));
}

// Capitals sort before small letters in byte order. With a limit of 2 the pages are Alpha and
// Beta, then a-table and b-table, then c-table alone.
TEST_F(Tables, PagesOfNamesInByteOrder) {
    for (const auto* name : {"b-table", "Beta", "a-table", "Alpha", "c-table"}) {
        service.tables().create_table(east, music(name));
    }
    // Must not show up in the pages of the other region.
    service.tables().create_table(west, music("elsewhere"));
    std::vector<TableName> seen;
    std::optional<TableName> start;
    // The count also caps the loop, so paging that fails to advance ends the test instead of
    // hanging it.
    int pages = 0;
    do {
        const auto page = service.tables().list_tables(east, start, 2);
        seen.insert(seen.end(), page.names.begin(), page.names.end());
        start = page.last_evaluated;
        ++pages;
    } while (start && pages < 10);
    EXPECT_EQ(seen, (std::vector<TableName>{"Alpha", "Beta", "a-table", "b-table", "c-table"}));
    EXPECT_EQ(pages, 3);
    // A page that exactly exhausts the names carries no start for the next.
    EXPECT_EQ(service.tables().list_tables(east, std::string("Beta"), 3).last_evaluated,
              std::nullopt);
    // The start is not a table name; paging goes on from the first name after it.
    EXPECT_EQ(service.tables().list_tables(east, std::string("B"), 1).names,
              std::vector<TableName>{"Beta"});
}

// Encryption that is off gives no key even when one is named, a full ARN is kept as it is, and a
// missing key gets an ARN with a freshly drawn id.
TEST_F(Tables, EncryptionKeys) {
    using models::dynamodb::requests::SseSettings;
    EXPECT_EQ(tables::encryption(service, east, SseSettings{false, "k"}), std::nullopt);
    EXPECT_EQ(tables::encryption(service, east, SseSettings{true, "arn:aws:kms:x"}),
              std::optional<std::string>("arn:aws:kms:x"));
    EXPECT_EQ(tables::encryption(service, east, SseSettings{true, std::nullopt}),
              std::optional<std::string>(
                  "arn:aws:kms:us-east-1:123456789012:key/00000000-0000-4000-8000-000000000001"));
}

}  // namespace
}  // namespace quoravin::services::dynamodb
