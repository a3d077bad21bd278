/*
 * Tests the conversion of vectors, the building of entries and the scoring of distances. The
 * conversion cases run through `converted`, which flattens a result or a refusal into one line of
 * text, so both fit in one table of expected strings. The entry test starts from one valid item
 * and varies a single attribute at a time, so each refusal has one cause. The score test also pins
 * down the signs of zero, which ordinary equality cannot tell apart.
 */
#include "services/dynamodb/vector_entries/entry.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/vectors/score.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::vectors {
namespace {

// `std::get` throws if the text does not parse as a number, so a mistyped test value fails loudly.
AttributeValue n(std::string_view text) { return N{std::get<Number>(Number::parse(text))}; }

std::vector<AttributeValue> ns(std::initializer_list<std::string_view> texts) {
    std::vector<AttributeValue> out;
    for (auto text : texts) out.push_back(n(text));
    return out;
}

std::string converted(const std::vector<AttributeValue>& values, std::uint64_t dimensions,
                      DistanceFunction distance = DistanceFunction::EUCLIDEAN) {
    // A refusal becomes "Code: message", while success gives the elements separated by spaces,
    // each with the six decimals of `std::to_string`.
    return test_support::outcome_line([&] {
        std::string out;
        for (float element : numbers(values, dimensions, distance)) {
            out += (out.empty() ? "" : " ") + std::to_string(element);
        }
        return out;
    });
}

TEST(DynamoVectorEntries, Numbers) {
    // 1e39 lies above the largest float, about 3.4e38, and so parses as infinity. The two all-zero
    // cases differ in the distance function: COSINE refuses what DOT_PRODUCT accepts, and "-0"
    // counts as zero.
    const struct {
        std::vector<AttributeValue> values;
        std::uint64_t dimensions;
        DistanceFunction distance;
        std::string expected;
    } cases[] = {
        {ns({"1", "-2.5"}), 2, DistanceFunction::EUCLIDEAN, "1.000000 -2.500000"},
        // More digits than a float holds: rounded to nearest.
        {ns({"0.1000000000000000000001"}), 1, DistanceFunction::EUCLIDEAN, "0.100000"},
        {ns({"1", "2"}), 3, DistanceFunction::EUCLIDEAN,
         "ValidationException: Vector dimensions do not match the index"},
        {{n("1"), S{"2"}}, 2, DistanceFunction::EUCLIDEAN,
         "ValidationException: Vector elements must be numbers"},
        {ns({"1e39", "1"}), 2, DistanceFunction::EUCLIDEAN,
         "ValidationException: Vector elements must be finite 32-bit numbers"},
        {ns({"0", "-0"}), 2, DistanceFunction::COSINE,
         "ValidationException: COSINE vectors must have nonzero norm"},
        {ns({"0", "0"}), 2, DistanceFunction::DOT_PRODUCT, "0.000000 0.000000"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(converted(one.values, one.dimensions, one.distance), one.expected);
    }
}

TEST(DynamoVectorEntries, EntryOfAnItem) {
    VectorIndex index;
    index.name = "ByShape";
    index.vector_attribute = "v";
    index.dimensions = 2;
    index.distance_function = DistanceFunction::EUCLIDEAN;
    index.projection.type = ProjectionType::KEYS_ONLY;
    // The item below has no "Year", which shows that a missing INLINE_FILTER attribute does not
    // prevent an entry.
    index.search_schema = {{"Genre", SearchSchemaElementType::HASH},
                           {"Year", SearchSchemaElementType::INLINE_FILTER}};
    KeySchema schema;
    schema.hash = {"Artist", ScalarType::S};

    const Item item{{"Artist", S{"a"}}, {"Genre", S{"rock"}}, {"Other", S{"x"}},
                    {"v", L{ns({"1", "0"})}}};
    const auto made = entry(index, schema, models::dynamodb::StoredItem::make(item));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->vector, (std::vector<float>{1.0F, 0.0F}));
    // KEYS_ONLY still projects "Genre", because the search schema's names are always added;
    // "Other" and the vector itself are left out.
    EXPECT_EQ(*made->projected, (Item{{"Artist", S{"a"}}, {"Genre", S{"rock"}}}));
    EXPECT_EQ(made->search_attributes, (Item{{"Genre", S{"rock"}}}));
    // "Artist" 6+1, "Genre" 5+4 twice, 4 bytes per dimension.
    EXPECT_EQ(made->size, (7u + 9u) + 8u + 9u);

    // Each copy breaks one requirement: no HASH search attribute, a string instead of a list, and
    // one element where the index has 2 dimensions.
    auto without_hash = item;
    without_hash.erase("Genre");
    auto string_vector = item;
    string_vector["v"] = S{"[1,0]"};
    auto short_vector = item;
    short_vector["v"] = L{ns({"1"})};
    for (const auto& refused : {without_hash, string_vector, short_vector}) {
        EXPECT_FALSE(entry(index, schema, models::dynamodb::StoredItem::make(refused)));
    }
    index.projection.type = ProjectionType::ALL;
    const auto whole = models::dynamodb::StoredItem::make(item);
    const auto shared = entry(index, schema, whole);
    ASSERT_TRUE(shared);
    // Compares addresses, since equal contents would not prove sharing.
    EXPECT_EQ(shared->projected.get(), &whole->item);  // shared, not copied
    // ALL counts the stored item's full bytes, then 4 × 2 for the vector and 9 for "Genre".
    EXPECT_EQ(shared->size, whole->bytes + 8u + 9u);
    // The projection type is ALL at this point: `projected_names` does not look at it and lists
    // the names regardless. "Year" appears although the item lacks it, because the names come from
    // the definitions alone.
    EXPECT_EQ(projected_names(index, schema),
              (std::vector<AttributeName>{"Artist", "Genre", "Year"}));
}

TEST(DynamoVectorScores, DistancesAndOrder) {
    using search::ranks_before;
    using search::score;
    const std::vector<float> x{1, 0};
    EXPECT_EQ(score(DistanceFunction::EUCLIDEAN, x, x), 0.0);
    // The differences are 1 and -1, so the squares sum to 2.
    EXPECT_EQ(score(DistanceFunction::EUCLIDEAN, x, {0, 1}), std::sqrt(2.0));
    // Opposite direction: the dot product is -3 and the norms are 1 and 3, so 1 - (-1) = 2. The
    // next two cases are perpendicular and parallel; the lengths 5 and 2 cancel out.
    EXPECT_EQ(score(DistanceFunction::COSINE, x, {-3, 0}), 2.0);
    EXPECT_EQ(score(DistanceFunction::COSINE, x, {0, 5}), 1.0);
    EXPECT_EQ(score(DistanceFunction::COSINE, x, {2, 0}), 0.0);
    // 1 × -3 + 0 × 7 = -3; unlike the cosine, this score keeps the vectors' lengths.
    EXPECT_EQ(score(DistanceFunction::DOT_PRODUCT, x, {-3, 7}), -3.0);
    // A sum of no terms stays -0.0, which ranks below +0.0.
    EXPECT_TRUE(std::signbit(score(DistanceFunction::DOT_PRODUCT, {}, {})));
    // `<` would call the two zeros equal. The order puts -0.0 first where lower is better, and
    // DOT_PRODUCT reverses it.
    EXPECT_TRUE(ranks_before(DistanceFunction::EUCLIDEAN, -0.0, 0.0));
    EXPECT_FALSE(ranks_before(DistanceFunction::EUCLIDEAN, 0.0, -0.0));
    EXPECT_TRUE(ranks_before(DistanceFunction::DOT_PRODUCT, 0.0, -0.0));
    EXPECT_TRUE(ranks_before(DistanceFunction::DOT_PRODUCT, -1.0, -2.0));
    // A score never ranks before itself, as a strict ordering for sorting requires.
    EXPECT_FALSE(ranks_before(DistanceFunction::COSINE, 1.0, 1.0));
}

}  // namespace
}  // namespace quoravin::services::dynamodb::vectors
