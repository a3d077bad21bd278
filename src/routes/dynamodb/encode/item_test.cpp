/*
 * Checks item replies against their exact JSON text, which fixes member order, decimal form and
 * the absence of unset members. A table of cases covers how capacity is reported in each tested
 * mode, and a second test walks through empty and filled read, write and page outcomes.
 */
#include "routes/dynamodb/encode/item.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::dynamodb::encode::item {
namespace {

namespace model = models::dynamodb;
using model::capacity::ConsumedCapacity;
using model::capacity::ReturnCapacity;

// Builds a shared, immutable item with one string attribute, the form in which outcomes and pages
// hold their items.
model::items::SharedItem item_of(std::string name, std::string text) {
    return std::make_shared<const model::Item>(
        model::Item{{std::move(name), model::value::S{std::move(text)}}});
}

TEST(DynamoItemReplies, Capacity) {
    struct Case {
        ConsumedCapacity consumed;
        ReturnCapacity mode;
        std::string expected;
    };
    // Units are in halves. The third case adds 2 for the table and 1 for each index, giving 2.0 in
    // total; the fourth adds 2, 4 and 6 to get 6.0 and shows no breakdown under TOTAL. The last
    // has no table units, yet Table must still appear as 0.0.
    const Case cases[] = {
        {{"t", {}, {}, 2}, ReturnCapacity::TOTAL, R"({"CapacityUnits":1.0,"TableName":"t"})"},
        {{"t", {}, {}, 1}, ReturnCapacity::INDEXES,
         R"({"CapacityUnits":0.5,"Table":{"CapacityUnits":0.5},"TableName":"t"})"},
        {{"t", {{"g1", 1}, {"g2", 1}}, {}, 2}, ReturnCapacity::INDEXES,
         R"({"CapacityUnits":2.0,"GlobalSecondaryIndexes":{"g1":{"CapacityUnits":0.5},)"
         R"("g2":{"CapacityUnits":0.5}},"Table":{"CapacityUnits":1.0},"TableName":"t"})"},
        {{"t", {{"g", 2}}, {{"l", 4}}, 6}, ReturnCapacity::TOTAL,
         R"({"CapacityUnits":6.0,"TableName":"t"})"},
        {{"t", {}, {{"l", 3}}, 0}, ReturnCapacity::INDEXES,
         R"({"CapacityUnits":1.5,"LocalSecondaryIndexes":{"l":{"CapacityUnits":1.5}},)"
         R"("Table":{"CapacityUnits":0.0},"TableName":"t"})"},
    };
    // The comparison is on the whole text, so an extra empty index group would fail it too.
    for (const auto& c : cases) {
        EXPECT_EQ(capacity({c.consumed, c.mode}).dump(), c.expected);
    }
}

TEST(DynamoItemReplies, Bodies) {
    // An outcome with nothing set must give an empty object, not null.
    EXPECT_EQ(read({}).dump(), "{}");
    EXPECT_EQ(written({}).dump(), "{}");
    // The mode is left at its default, and the expected text has no Table member.
    EXPECT_EQ(read({item_of("a", "x"), model::capacity::ReportedCapacity{{"t", {}, {}, 2}}}).dump(),
              R"({"ConsumedCapacity":{"CapacityUnits":1.0,"TableName":"t"},"Item":{"a":{"S":"x"}}})");
    model::items::WriteOutcome outcome;
    outcome.attributes = item_of("a", "x");
    // Exactly 3 GiB lies on a boundary and must open the range [3.0,4.0], not close [2.0,3.0].
    outcome.metrics = model::capacity::ItemCollectionMetrics{
        {{"pk", model::value::S{"p"}}}, std::uint64_t{3} << 30};
    EXPECT_EQ(written(outcome).dump(),
              R"({"Attributes":{"a":{"S":"x"}},"ItemCollectionMetrics":{"ItemCollectionKey":)"
              R"({"pk":{"S":"p"}},"SizeEstimateRangeGB":[3.0,4.0]}})");
    EXPECT_EQ(metrics({{}, 1000}).at("SizeEstimateRangeGB").dump(), "[0.0,1.0]");

    // The items member is never set here, so Items must be missing even though the count is 2.
    model::reads::ReadPage counted;
    counted.count = 2;
    counted.scanned_count = 5;
    EXPECT_EQ(page(counted).dump(), R"({"Count":2,"ScannedCount":5})");
    model::reads::ReadPage listed;
    // emplace() makes the list present but empty, which must give "Items":[].
    listed.items.emplace();
    EXPECT_EQ(page(listed).dump(), R"({"Count":0,"Items":[],"ScannedCount":0})");
    listed.items->push_back(item_of("a", "x"));
    listed.last_evaluated_key = model::Item{{"a", model::value::S{"x"}}};
    listed.count = listed.scanned_count = 1;
    EXPECT_EQ(page(listed).dump(),
              R"({"Count":1,"Items":[{"a":{"S":"x"}}],"LastEvaluatedKey":{"a":{"S":"x"}},)"
              R"("ScannedCount":1})");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::encode::item
