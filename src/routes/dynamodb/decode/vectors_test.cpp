/*
 * Runs the vector decoders on request bodies and compares the outcome, "ok" or the code and
 * message of the refusal, with the expected line. Most bodies start from a valid one and change a
 * single member, so that one rule at a time is put to the test. Where the outcome line says too
 * little, a body is decoded directly and the fields of the result are checked.
 */
#include "routes/dynamodb/decode/vectors.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::vectors {
namespace {

using test_support::dynamo_outcome;

namespace model = models::dynamodb::vectors;

// A valid vector index with `change` replacing or adding members.
std::string vector_index(std::string_view change) {
    // `change` is appended, not substituted: with "Dimensions":0 the body holds the key twice,
    // first 3 and then 0, and the cases rely on the later one being read. The comma is added only
    // when there is a change, since a trailing one would not be valid JSON. Doubled braces are
    // fmt's escape for literal ones.
    auto body = fmt::format(
        R"({{"IndexName":"vec","VectorAttribute":{{"AttributeName":"v"}},"Dimensions":3,"DistanceFunction":"COSINE","Projection":{{"ProjectionType":"ALL"}}{}{}}})",
        change.empty() ? "" : ",", change);
    return body;
}

// Limits are tried right at their edges: 4096 dimensions pass while 0 and 4097 do not, and the
// name "ab" is one byte short of the minimum of 3. "a b" is long enough and fails on the space.
// Lowercase "cosine" and "hash" show that enum names are matched by case.
TEST(DynamoVectorDecoding, VectorIndexRules) {
    const auto decode = [](const DynamoInput& input) { return index(input); };
    // The second body lacks nearly everything, yet the answer names IndexName, because that is
    // read first. Among the schema cases, two filters on different attributes pass without a HASH,
    // while two HASH elements or one attribute used twice share a refusal.
    const std::pair<std::string, std::string> cases[] = {
        {vector_index(""), "ok"},
        {R"({"Dimensions":3})", "ValidationException: IndexName is required"},
        {vector_index(R"("IndexName":"ab")"), "ValidationException: Invalid vector IndexName"},
        {vector_index(R"("IndexName":"a b")"), "ValidationException: Invalid vector IndexName"},
        {vector_index(R"("Dimensions":0)"), "ValidationException: Dimensions must be between 1 and 4096"},
        {vector_index(R"("Dimensions":4097)"), "ValidationException: Dimensions must be between 1 and 4096"},
        {vector_index(R"("Dimensions":-1)"), "ValidationException: Dimensions must be between 1 and 4096"},
        {vector_index(R"("Dimensions":null)"), "ValidationException: Dimensions must be between 1 and 4096"},
        {vector_index(R"("Dimensions":4096)"), "ok"},
        {vector_index(R"("DistanceFunction":"cosine")"), "ValidationException: Invalid DistanceFunction"},
        {vector_index(R"("Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["a","a"]})"),
         "ValidationException: Invalid NonKeyAttributes for projection"},
        {vector_index(R"("Projection":{"ProjectionType":"INCLUDE"})"),
         "ValidationException: Invalid NonKeyAttributes for projection"},
        {vector_index(R"("Projection":{"ProjectionType":"ALL","NonKeyAttributes":["a"]})"),
         "ValidationException: Invalid NonKeyAttributes for projection"},
        {vector_index(R"("Projection":{"ProjectionType":"ALL","NonKeyAttributes":[]})"), "ok"},
        {vector_index(R"("Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["a","b"]})"), "ok"},
        {vector_index(R"("SearchSchema":[])"), "ValidationException: SearchSchema must not be empty"},
        {vector_index(R"("SearchSchema":[{"AttributeName":"a","SearchSchemaElementType":"HASH"},{"AttributeName":"b","SearchSchemaElementType":"HASH"}])"),
         "ValidationException: SearchSchema requires distinct attributes and at most one HASH"},
        {vector_index(R"("SearchSchema":[{"AttributeName":"a","SearchSchemaElementType":"INLINE_FILTER"},{"AttributeName":"a","SearchSchemaElementType":"HASH"}])"),
         "ValidationException: SearchSchema requires distinct attributes and at most one HASH"},
        {vector_index(R"("SearchSchema":[{"AttributeName":"a","SearchSchemaElementType":"INLINE_FILTER"},{"AttributeName":"b","SearchSchemaElementType":"INLINE_FILTER"}])"),
         "ok"},
        {vector_index(R"("SearchSchema":[{"AttributeName":"a","SearchSchemaElementType":"hash"}])"),
         "ValidationException: Invalid SearchSchemaElementType"},
        {vector_index(R"("VectorAttribute":null)"), "ValidationException: VectorAttribute is required"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(dynamo_outcome(body, decode), expected) << body;
    }
    // Twenty-one distinct names are too many.
    std::string names;
    // Gives "n0","n1" and so on up to "n20", with no comma before the first. The names are
    // distinct and short, so the limit of 20 is the one rule they can break.
    for (int i = 0; i < 21; ++i) names += fmt::format("{}\"n{}\"", i ? "," : "", i);
    EXPECT_EQ(dynamo_outcome(vector_index(fmt::format(
                          R"("Projection":{{"ProjectionType":"INCLUDE","NonKeyAttributes":[{}]}})",
                          names)),
                      decode),
              "ValidationException: Invalid NonKeyAttributes for projection");

    // The unchanged body, decoded directly to look at the fields.
    const auto decoded = index(DynamoInput::parse(vector_index("")));
    EXPECT_EQ(decoded.dimensions, 3u);
    // The decoder sets neither this field nor the next; the values checked are those a new
    // VectorIndex starts with.
    EXPECT_EQ(decoded.status, models::dynamodb::index::IndexStatus::CREATING);
    EXPECT_FALSE(decoded.backfilling.has_value());
}

TEST(DynamoVectorDecoding, ListsAndUpdates) {
    // A missing list and an empty one differ: the first is a request without vector indexes, the
    // second an error.
    const std::pair<std::string, std::string> lists[] = {
        {R"({})", "ok"},
        {R"({"VectorIndexes":[]})", "ValidationException: VectorIndexes must not be empty"},
    };
    for (const auto& [body, expected] : lists) {
        EXPECT_EQ(dynamo_outcome(body, indexes), expected) << body;
    }
    // The cases follow the order of the checks in `updates`: the number of elements, then one of
    // Create and Delete, then the content. {"Delete":{}} passes the first two, since the structure
    // is present though empty, and fails on its name.
    const std::pair<std::string, std::string> changes[] = {
        {R"({})", "ok"},
        {R"({"VectorIndexUpdates":[]})", "ValidationException: Exactly one vector index update is allowed"},
        {R"({"VectorIndexUpdates":[{"Delete":{"IndexName":"v"}},{"Delete":{"IndexName":"w"}}]})",
         "ValidationException: Exactly one vector index update is allowed"},
        {R"({"VectorIndexUpdates":[{}]})",
         "ValidationException: Vector index update requires exactly one Create or Delete"},
        {fmt::format(R"({{"VectorIndexUpdates":[{{"Create":{},"Delete":{{"IndexName":"v"}}}}]}})",
                     vector_index("")),
         "ValidationException: Vector index update requires exactly one Create or Delete"},
        {R"({"VectorIndexUpdates":[{"Delete":{}}]})", "ValidationException: IndexName is required"},
        {R"({"VectorIndexUpdates":[{"Delete":{"IndexName":"v"}}]})", "ok"},
    };
    for (const auto& [body, expected] : changes) {
        EXPECT_EQ(dynamo_outcome(body, updates), expected) << body;
    }
}

TEST(DynamoVectorDecoding, SearchRules) {
    // Works like vector_index: a second "TopK" or "SearchVector" after the first takes its place
    // when the body is read.
    const auto body = [](std::string_view change) {
        return fmt::format(R"({{"IndexName":"vec","SearchVector":[{{"N":"1"}}],"TopK":5{}{}}})",
                           change.empty() ? "" : ",", change);
    };
    const std::string top_k = "ValidationException: TopK must be an integer between 1 and 100";
    // 2.5, "10" and null are no integers and share the message of 0 and 101, which lie just
    // outside the range. The last body has no TopK either, but the missing IndexName is found
    // first.
    const std::pair<std::string, std::string> cases[] = {
        {body(""), "ok"},
        {body(R"("TopK":100)"), "ok"},
        {body(R"("TopK":101)"), top_k},
        {body(R"("TopK":0)"), top_k},
        {body(R"("TopK":2.5)"), top_k},
        {body(R"("TopK":"10")"), top_k},
        {body(R"("TopK":null)"), top_k},
        {body(R"("SearchVector":null)"), "ValidationException: SearchVector is required"},
        {body(R"("ReturnConsumedCapacity":"ALL")"), "ValidationException: Invalid ReturnConsumedCapacity"},
        {R"({"SearchVector":[]})", "ValidationException: IndexName is required"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(dynamo_outcome(text, search), expected) << text;
    }
    // INDEXES must set the flag as TOTAL does. The change adds a member and replaces none, so TopK
    // keeps the 5 of the base body.
    const auto indexes_capacity = search(DynamoInput::parse(body(R"("ReturnConsumedCapacity":"INDEXES")")));
    EXPECT_TRUE(indexes_capacity.report_capacity);
    EXPECT_EQ(indexes_capacity.top_k, 5u);
    // Without ReturnConsumedCapacity the decoder assumes NONE, and the flag stays off.
    EXPECT_FALSE(search(DynamoInput::parse(body(""))).report_capacity);
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::vectors
