/*
 * Checks vector search through the service's public calls, on a small table of two-dimensional
 * shapes whose index requires an equality on Genre. The fixture creates the table, drains the
 * background runner and then stores five items, four of which can be indexed. Results and refusals
 * are both flattened to one line of text, so a test compares strings. Index changes settle only
 * when a test calls runner->run_all(), which lets the tests look at the state before and after the
 * rebuild.
 */
#include <gtest/gtest.h>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::search_vectors_test {
namespace {

using service_test::east;

// Text that does not parse as a number makes std::get throw, so a mistyped literal fails the test.
AttributeValue n(std::string_view text) { return N{std::get<Number>(Number::parse(text))}; }
AttributeValue vector(std::string_view x, std::string_view y) { return L{{n(x), n(y)}}; }

// The flag decides whether a search must name a Genre: with it the schema has a HASH element,
// without it the schema is empty and no condition is needed.
VectorIndex shape_index(std::string name, DistanceFunction distance, bool with_hash) {
    VectorIndex out;
    out.name = std::move(name);
    out.vector_attribute = "v";
    out.dimensions = 2;
    out.distance_function = distance;
    out.projection.type = ProjectionType::ALL;
    if (with_hash) out.search_schema = {{"Genre", SearchSchemaElementType::HASH}};
    return out;
}

class SearchVectors : public service_test::ServiceTest {
  protected:
    SearchVectors() {
        auto table = service_test::on_demand_table("Shapes", "Id");
        table.vector_indexes = {shape_index("ByShape", DistanceFunction::EUCLIDEAN, true)};
        service.tables().create_table(east, table);
        // Drains the background work queued so far, so the items below are written to a settled
        // table.
        runner->run_all();
        // The items go in as d, c, b, a, e, so results in key order cannot come from insertion
        // order by accident.
        put({{"Id", S{"d"}}, {"Genre", S{"rock"}}, {"v", vector("0", "1")}});
        put({{"Id", S{"c"}}, {"Genre", S{"rock"}}, {"v", vector("1", "0")}});
        put({{"Id", S{"b"}}, {"Genre", S{"rock"}}, {"v", vector("0", "1")}});
        put({{"Id", S{"a"}}, {"Genre", S{"rock"}}, {"v", S{"[1,0]"}}});
        put({{"Id", S{"e"}}, {"Genre", S{"jazz"}}, {"v", vector("1", "0")}});
    }

    void put(models::dynamodb::Item item) {
        service.items().put_item(east, {TableRef::parse("Shapes"), std::move(item), {}, {}});
    }

    // The query is (1, 0): item c lies on it at distance 0, while b and d at (0, 1) are both
    // sqrt(1 + 1) = 1.4142135623730951 away.
    static VectorSearch rock(std::string index = "ByShape", std::uint32_t top_k = 5) {
        VectorSearch out;
        out.index = std::move(index);
        out.vector = {n("1"), n("0")};
        out.top_k = top_k;
        out.condition = "Genre = :g";
        out.attributes.values[":g"] = S{"rock"};
        return out;
    }

    // "id:score" of every result, in order.
    std::string found(const VectorSearch& search) {
        // outcome_line also renders a thrown refusal as its type and message, so the same helper
        // serves tests that expect results and tests that expect errors.
        return test_support::outcome_line([&] {
            std::string out;
            for (const auto& [item, score] :
                 service.items().search_vectors(east, TableRef::parse("Shapes"), search).results) {
                out += (out.empty() ? "" : " ") +
                       std::get<S>(item.at("Id").variant()).value + ":" + fmt::format("{}", score);
            }
            return out;
        });
    }

    std::string updated(const TableUpdate& update) {
        return test_support::outcome_line([&] {
            service.tables().update_table(east, TableRef::parse("Shapes"), update);
            return std::string("accepted");
        });
    }
};

TEST_F(SearchVectors, NearestFirstTiesInKeyOrder) {
    // "a" holds a string where its vector should be, "e" is jazz: neither is a candidate.
    EXPECT_EQ(found(rock()), "c:0 b:1.4142135623730951 d:1.4142135623730951");
    // The cut comes after the ordering: b and d tie, and d is dropped because its key is the
    // greater.
    EXPECT_EQ(found(rock("ByShape", 2)), "c:0 b:1.4142135623730951");
    const auto described = service.tables().describe_table(east, TableRef::parse("Shapes"));
    // The count covers the indexed items b, c, d and e whatever their genre; a is left out for its
    // string vector.
    EXPECT_EQ(described.vector_indexes.at(0).item_count, 4u);

    auto bytes = rock();
    bytes.report_capacity = true;
    const auto result = service.items().search_vectors(east, TableRef::parse("Shapes"), bytes);
    EXPECT_TRUE(result.report_capacity);
    // The two query components alone account for 8, so the rest must come from the matching
    // entries.
    EXPECT_GT(result.request_bytes, 8u);
}

// Each case changes one aspect of the valid rock() search, so the refusal it gets can be tied to
// that change.
TEST_F(SearchVectors, Refusals) {
    auto either = rock();
    either.condition = "Genre = :g OR Genre = :h";
    either.attributes.values[":h"] = S{"jazz"};
    auto less = rock();
    less.condition = "Genre < :g";
    auto twice = rock();
    twice.condition = "Genre = :g AND Genre = :g";
    auto unconditioned = rock();
    unconditioned.condition.reset();
    // The value goes together with the condition, leaving the missing equality as the sole fault.
    unconditioned.attributes.values.clear();
    auto unused = rock();
    unused.attributes.values[":unused"] = S{"x"};
    auto wrong_length = rock();
    wrong_length.vector = {n("1")};
    const struct {
        VectorSearch search;
        std::string expected;
    } cases[] = {
        {either, "ValidationException: Search conditions support equality joined with AND only"},
        {less, "ValidationException: Search conditions support equality joined with AND only"},
        {twice, "ValidationException: Search conditions require distinct top-level search "
                "schema attributes"},
        {unconditioned, "ValidationException: SearchConditionExpression must provide equality "
                        "for the HASH attribute"},
        {unused, "ValidationException: Value provided in ExpressionAttributeValues unused in "
                 "expressions: keys: {:unused}"},
        {wrong_length, "ValidationException: Vector dimensions do not match the index"},
        {rock("Missing"), "ResourceNotFoundException: Requested resource not found"},
    };
    for (const auto& one : cases) EXPECT_EQ(found(one.search), one.expected);

    // The fixture's index is the first, More0 to More3 fill the limit of five, and More4 is the
    // sixth.
    TableUpdate sixth;
    for (int i = 0; i < 5; ++i) {
        sixth.vector_index_updates = {CreateVectorIndex{
            shape_index("More" + std::to_string(i), DistanceFunction::COSINE, false)}};
        // The last round only prepares the update, which is sent after the loop. The runner is
        // drained between rounds because a table still being updated refuses the next change.
        if (i < 4) {
            EXPECT_EQ(updated(sixth), "accepted");
            runner->run_all();
        }
    }
    EXPECT_EQ(updated(sixth),
              "ValidationException: Local limit is five vector indexes per table");
}

// Follows one index from its creation over existing items through the pending rebuild to the
// settled state.
TEST_F(SearchVectors, AnIndexAddedLaterCoversEarlierItems) {
    TableUpdate added;
    added.vector_index_updates = {
        CreateVectorIndex{shape_index("Cosine", DistanceFunction::COSINE, false)}};
    // The runner is not drained yet, so until run_all() below the index stays backfilling and both
    // a search and a further update are refused.
    const auto answer = service.tables().update_table(east, TableRef::parse("Shapes"), added);
    EXPECT_EQ(answer.vector_indexes.at(1).backfilling, true);
    VectorSearch opposite;
    opposite.index = "Cosine";
    opposite.vector = {n("-1"), n("0")};
    opposite.top_k = 1;
    EXPECT_EQ(found(opposite), "ValidationException: Vector index is backfilling");
    EXPECT_EQ(updated(added), "ResourceInUseException: Attempt to change a resource which is "
                              "still in use: Table is being updated: Shapes");
    runner->run_all();
    const auto settled = service.tables().describe_table(east, TableRef::parse("Shapes"));
    EXPECT_EQ(settled.vector_indexes.at(1).status, TableStatus::ACTIVE);
    EXPECT_EQ(settled.vector_indexes.at(1).backfilling, false);
    // All four were stored before the index existed, so the count shows that the rebuild read the
    // existing items.
    EXPECT_EQ(settled.vector_indexes.at(1).item_count, 4u);
    // Orthogonal vectors score 1, opposite ones 2; the jazz item "e" is here too (no schema).
    opposite.vector = {n("0"), n("-1")};
    // More than the four entries, so the whole ranking is returned with its ties, c before e and b
    // before d.
    opposite.top_k = 10;
    EXPECT_EQ(found(opposite), "c:1 e:1 b:2 d:2");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::search_vectors_test
