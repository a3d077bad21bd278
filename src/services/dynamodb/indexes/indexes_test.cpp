/*
 * Exercises `changed` on small tables built in memory. One test runs a list of requests and
 * compares the exact error line, or "accepted"; the other inspects the description that comes back
 * from each kind of entry and from a billing switch. The builders make indexes, a table and
 * requests with a single entry, and `outcome` joins them by setting the new billing mode on a copy
 * of the old table before the call.
 */
#include "services/dynamodb/indexes/indexes.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::indexes {
namespace {

// A fixed instant, so that recorded change times can be compared exactly with the one passed in.
const Instant now = Instant(std::chrono::seconds(1'700'000'000));

// The 4 read and 4 write units are the baseline against which later requests are an increase or a
// decrease. A local index gets no throughput, so the billing test can check that none appears on
// it.
IndexDescription index(std::string name, IndexKind kind = IndexKind::Global,
                       IndexStatus status = IndexStatus::ACTIVE) {
    IndexDescription out;
    out.name = std::move(name);
    out.kind = kind;
    out.status = status;
    out.key_schema.hash = {"Album", ScalarType::S};
    if (kind == IndexKind::Global) {
        ProvisionedThroughput units;
        units.read_capacity_units = 4;
        units.write_capacity_units = 4;
        out.provisioned_throughput = units;
    }
    return out;
}

// Album is defined beside the table's own key because the indexes made by `index` are keyed on it.
// The requests that repeat or contradict a definition rely on its being a string here.
TableDescription table(BillingMode mode, std::vector<IndexDescription> indexes) {
    TableDescription out;
    out.name = "Music";
    out.arn = "arn:aws:dynamodb:us-east-1:123456789012:table/Music";
    out.billing_mode = mode;
    out.key_schema.hash = {"Artist", ScalarType::S};
    out.attribute_definitions = {{"Artist", ScalarType::S}, {"Album", ScalarType::S}};
    out.indexes = std::move(indexes);
    return out;
}

// Keys the new index on Genre, which `table` does not define, so `defs` is where a request brings
// that definition.
TableUpdate creating(std::string name, std::vector<models::dynamodb::key::AttributeDefinition> defs) {
    TableUpdate out;
    auto created = test_support::ddb::index_on(std::move(name), {test_support::ddb::hash("Genre")});
    created.provisioned_throughput = Throughput{1, 1};
    out.index_updates.push_back(CreateIndex{created});
    out.attribute_definitions = std::move(defs);
    return out;
}

// An empty `units` gives an Update entry without throughput, which the refusal for missing
// throughput needs. On-demand limits are left unset in these requests.
TableUpdate updating(std::string name, std::optional<Throughput> units) {
    TableUpdate out;
    out.index_updates.push_back(UpdateIndex{std::move(name), units, std::nullopt});
    return out;
}

TableUpdate deleting(std::string name) {
    TableUpdate out;
    out.index_updates.push_back(DeleteIndex{std::move(name)});
    return out;
}

// The description from `changed` is dropped: what counts here is whether the call throws, and with
// which code and message.
std::string outcome(const TableDescription& old, BillingMode new_mode, const TableUpdate& update) {
    auto updated = old;
    updated.billing_mode = new_mode;
    return test_support::outcome_line([&] {
        changed(old, updated, update, now);
        return std::string("accepted");
    });
}

TEST(DynamoIndexChanges, Refusals) {
    std::vector<IndexDescription> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(index("G" + std::to_string(i)));
    // Still 20 indexes in all, but 19 global and one local, so a Create passes only if the limit
    // leaves local ones out. G20 is unused in both lists, which keeps the duplicate name rule out
    // of the way.
    auto nineteen = twenty;
    nineteen.pop_back();
    nineteen.push_back(index("L", IndexKind::Local));
    const auto genre = std::vector<models::dynamodb::key::AttributeDefinition>{{"Genre", ScalarType::S}};
    const auto provisioned = BillingMode::PROVISIONED;
    const auto on_demand = BillingMode::PAY_PER_REQUEST;
    // Where one request breaks two rules, the expected text fixes which comes first. The ByGenre
    // request that redefines Album also brings no definition of Genre, yet the type conflict is
    // reported, because definitions are merged before the index is judged. Deleting an index that
    // is already DELETING meets the online limit before the lookup that would miss it. The read
    // value 1000000000001 is one above the accepted maximum.
    const struct {
        TableDescription table;
        BillingMode mode;
        TableUpdate update;
        std::string expected;
    } cases[] = {
        // Leaving PAY_PER_REQUEST names the first global index without an Update entry.
        {table(on_demand, {index("A"), index("B")}), provisioned, updating("A", Throughput{1, 1}),
         "ValidationException: One or more parameter values were invalid: ProvisionedThroughput "
         "must be specified for index: B"},
        {table(provisioned, twenty), provisioned, creating("G20", genre),
         "ValidationException: One or more parameter values were invalid: GlobalSecondaryIndex "
         "count exceeds the per-table limit of 20"},
        {table(provisioned, nineteen), provisioned, creating("G20", genre), "accepted"},
        {table(provisioned, {index("L", IndexKind::Local)}), provisioned, creating("L", genre),
         "ValidationException: One or more parameter values were invalid: Duplicate index name: L"},
        {table(provisioned, {}), provisioned, creating("ByGenre", {{"Album", ScalarType::N}}),
         "ValidationException: One or more parameter values were invalid: Cannot change the type "
         "of attribute Album, which is already defined"},
        {table(provisioned, {index("A", IndexKind::Global, IndexStatus::CREATING)}), provisioned,
         creating("ByGenre", genre),
         "LimitExceededException: Subscriber limit exceeded: Only 1 online index can be created "
         "or deleted simultaneously per table"},
        {table(provisioned, {index("A", IndexKind::Global, IndexStatus::DELETING)}), provisioned,
         deleting("A"), "LimitExceededException: Subscriber limit exceeded: Only 1 online index "
                        "can be created or deleted simultaneously per table"},
        {table(provisioned, {index("L", IndexKind::Local)}), provisioned, updating("L", Throughput{1, 1}),
         "ResourceNotFoundException: Requested resource not found: Index: L not found"},
        {table(provisioned, {index("A")}), provisioned, updating("A", std::nullopt),
         "ValidationException: One or more parameter values were invalid: ProvisionedThroughput "
         "must be specified for index: A"},
        {table(provisioned, {index("A")}), provisioned, updating("A", Throughput{1'000'000'000'001, 1}),
         "ValidationException: Given value 1000000000001 for ReadCapacityUnits is out of bounds"},
        {table(on_demand, {index("A")}), on_demand, updating("A", Throughput{1, 1}),
         "ValidationException: One or more parameter values were invalid: ProvisionedThroughput "
         "should not be specified for index: A when BillingMode is PAY_PER_REQUEST"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(outcome(one.table, one.mode, one.update), one.expected);
    }
}

TEST(DynamoIndexChanges, CreateUpdateDeleteAndBilling) {
    // Passing `old` as both descriptions in the calls below keeps the billing mode unchanged, so
    // their effects come from the entries alone.
    const auto old = table(BillingMode::PROVISIONED, {index("A"), index("L", IndexKind::Local)});
    // Repeating a definition with its own type adds nothing.
    auto created = changed(old, old, creating("ByGenre", {{"Genre", ScalarType::S}, {"Album", ScalarType::S}}), now);
    // A and L, plus the new index, which is appended and therefore found at the back.
    ASSERT_EQ(created.indexes.size(), 3u);
    const auto& fresh = created.indexes.back();
    EXPECT_EQ(fresh.arn, old.arn + "/index/ByGenre");
    EXPECT_EQ(fresh.status, IndexStatus::CREATING);
    EXPECT_TRUE(fresh.backfilling);
    EXPECT_EQ(fresh.provisioned_throughput->read_capacity_units, 1u);
    // Artist and Album were there already, so only Genre is added: two become three.
    EXPECT_EQ(created.attribute_definitions.size(), 3u);

    // Reads go from 4 to 2 and writes from 4 to 8, so this one request must record both a decrease
    // and an increase, at the same instant.
    const auto updated = changed(old, old, updating("A", Throughput{2, 8}), now);
    EXPECT_EQ(updated.indexes[0].status, IndexStatus::UPDATING);
    EXPECT_EQ(updated.indexes[0].provisioned_throughput->last_decrease, now);
    EXPECT_EQ(updated.indexes[0].provisioned_throughput->last_increase, now);
    EXPECT_EQ(updated.indexes[0].provisioned_throughput->decreases_today, 1u);

    // The index keeps its place in the list with only its state changed. The result then serves as
    // the old table of the next request.
    const auto removed = changed(old, old, deleting("A"), now);
    EXPECT_EQ(removed.indexes[0].status, IndexStatus::DELETING);
    // A DELETING index is missing to an Update (a second Delete meets the online limit first).
    EXPECT_EQ(outcome(removed, BillingMode::PROVISIONED, updating("A", Throughput{1, 1})),
              "ResourceNotFoundException: Requested resource not found: Index: A not found");

    auto to_on_demand = old;
    to_on_demand.billing_mode = BillingMode::PAY_PER_REQUEST;
    // Going to on-demand needs no index entries. The 4 and 4 units of A become zeros, equal to a
    // default-made value, while L had no throughput and must not gain any.
    const auto zeroed = changed(old, to_on_demand, {}, now);
    EXPECT_EQ(zeroed.indexes[0].provisioned_throughput, ProvisionedThroughput{});
    EXPECT_FALSE(zeroed.indexes[1].provisioned_throughput);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::indexes
