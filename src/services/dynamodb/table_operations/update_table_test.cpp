/*
 * Runs UpdateTable against a live table that already holds items, and checks both the immediate
 * answer and the state after the deferred work. The runner holds the activation and index tasks as
 * separate steps, so a test can run them all or stop between two. Refused updates are compared by
 * their full error text, followed by a check that the description did not change.
 */
#include <gtest/gtest.h>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::update_table_test {
namespace {

using service_test::east;

class UpdateTable : public service_test::ServiceTest {
  protected:
    // The table is activated before the puts. Two of the three items carry Genre, so a full
    // backfill of ByGenre counts 2, not 3.
    UpdateTable() {
        service.tables().create_table(east, service_test::on_demand_table("Music", "Artist"));
        runner->run_all();
        for (const auto* artist : {"a", "b", "c"}) {
            Item item{{"Artist", S{artist}}};
            if (std::string_view(artist) != "c") item.emplace("Genre", S{"rock"});
            service.items().put_item(east, {TableRef::parse("Music"), item, {}, {}});
        }
    }

    TableDescription described() {
        return service.tables().describe_table(east, TableRef::parse("Music"));
    }
    // Returns a reference into its argument, so a result kept beyond one expression needs a named
    // description. It throws when the table has no index.
    const IndexDescription& genre_index(const TableDescription& table) {
        return table.indexes.at(0);
    }
    // Gives either the error line or the word accepted, so a test that expects a refusal also
    // fails clearly when the update goes through.
    std::string outcome(const TableUpdate& update) {
        return test_support::outcome_line([&] {
            service.tables().update_table(east, TableRef::parse("Music"), update);
            return std::string("accepted");
        });
    }
};

// Sends the definition of Genre along with the index, because the table so far defines only its
// own key.
TableUpdate create_genre() {
    TableUpdate update;
    update.attribute_definitions = {{{"Genre", ScalarType::S}}};
    update.index_updates.push_back(
        CreateIndex{test_support::ddb::index_on("ByGenre", {test_support::ddb::hash("Genre")})});
    return update;
}

// The new index starts as CREATING with backfilling set, gets the two earlier items when the tasks
// run, and vanishes only when the task of the later delete has run.
TEST_F(UpdateTable, CreatedIndexIsBackfilledThenDeleted) {
    const auto answer =
        service.tables().update_table(east, TableRef::parse("Music"), create_genre());
    EXPECT_EQ(answer.status, TableStatus::UPDATING);
    EXPECT_EQ(genre_index(answer).status, TableStatus::CREATING);
    EXPECT_TRUE(genre_index(answer).backfilling);

    TableUpdate protect;
    protect.deletion_protection = true;
    EXPECT_EQ(outcome(protect),
              "ResourceInUseException: Attempt to change a resource which is still in use: Table "
              "is being updated: Music");
    EXPECT_EQ(described(), answer);  // the refusal changed nothing

    runner->run_all();
    auto active = described();
    EXPECT_EQ(active.status, TableStatus::ACTIVE);
    EXPECT_EQ(genre_index(active).status, TableStatus::ACTIVE);
    EXPECT_FALSE(genre_index(active).backfilling);
    EXPECT_EQ(genre_index(active).item_count, 2u);

    TableUpdate drop;
    drop.index_updates.push_back(DeleteIndex{"ByGenre"});
    EXPECT_EQ(
        genre_index(service.tables().update_table(east, TableRef::parse("Music"), drop)).status,
        TableStatus::DELETING);
    runner->run_all();
    EXPECT_TRUE(described().indexes.empty());
    // Genre's definition goes with the last index that used it, leaving only Artist.
    EXPECT_TRUE(described().attribute_definitions.size() == 1u);
}

// An Update accepted after the activation of a Create but before its backfill ran: the index
// still gets every earlier item.
TEST_F(UpdateTable, UpdateBeforeBackfillKeepsEarlierItems) {
    service.tables().update_table(east, TableRef::parse("Music"), create_genre());
    // One task activates the table and one backfills the index; the stream did not change and adds
    // none.
    ASSERT_EQ(runner->pending(), 2u);
    runner->run_next();  // the table's activation only
    ASSERT_EQ(described().status, TableStatus::ACTIVE);

    TableUpdate limits;
    limits.index_updates.push_back(
        UpdateIndex{"ByGenre", std::nullopt, models::dynamodb::throughput::OnDemandThroughput{5, 5}});
    EXPECT_EQ(
        genre_index(service.tables().update_table(east, TableRef::parse("Music"), limits)).status,
        TableStatus::UPDATING);
    // Runs the first update's backfill, then the activation and index task of the second. The
    // index must end with both earlier items although its status changed before it was filled.
    runner->run_all();
    const auto description = described();
    const auto& index = genre_index(description);
    EXPECT_EQ(index.status, TableStatus::ACTIVE);
    EXPECT_FALSE(index.backfilling);
    EXPECT_EQ(index.item_count, 2u);
}

// All cases are refused before any work is queued, which the empty runner confirms.
TEST_F(UpdateTable, RequestRefusalsChangeNothing) {
    const auto before = described();
    TableUpdate definitions_only;
    // Attribute definitions alone do not count as a change.
    definitions_only.attribute_definitions = {{{"Genre", ScalarType::S}}};
    // A create and a delete count together towards the limit of one, even for different indexes.
    auto create_and_delete = create_genre();
    create_and_delete.index_updates.push_back(DeleteIndex{"Other"});
    TableUpdate replicas;
    // Consistency is set without any replica update, which is refused.
    replicas.consistency = models::dynamodb::replicas::MultiRegionConsistency::STRONG;
    const struct {
        TableUpdate update;
        std::string expected;
    } cases[] = {
        {definitions_only,
         "ValidationException: At least one of ProvisionedThroughput, BillingMode, "
         "UpdateStreamEnabled, GlobalSecondaryIndexUpdates or SSESpecification or ReplicaUpdates "
         "is required"},
        {create_and_delete,
         "LimitExceededException: Subscriber limit exceeded: Only 1 online index can be created "
         "or deleted simultaneously per table"},
        {replicas,
         "ValidationException: One or more parameter values were invalid: MultiRegionConsistency "
         "can only be specified with ReplicaUpdates Create actions that make a table global"},
    };
    for (const auto& one : cases) EXPECT_EQ(outcome(one.update), one.expected);
    EXPECT_EQ(described(), before);
    EXPECT_EQ(runner->pending(), 0u);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::update_table_test
