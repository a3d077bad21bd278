/*
 * Drives the filter language through `validate`, `matches` and `equal` with tables of small JSON
 * documents. Refusals are folded into a "status code" string, so accepted and refused filters sit
 * in one table. The evaluation table compiles its filters with `validate` first and then runs the
 * result against a metadata document, or against null for a vector without metadata. The last test
 * calls `equal` directly, for number widening and nested lists.
 */
#include "services/s3vectors/filters.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/error.hpp"

namespace quoravin::services::s3vectors::filters {
namespace {

using nlohmann::json;

// "ok", or the refusal's status and code.
std::string judged(const json& filter, std::string_view mode,
                   const std::vector<std::string>& non_filterable = {"secret"}) {
    // An exception other than AwsError is not caught here, so it escapes and fails the test
    // instead of passing for a refusal.
    try {
        validate(filter, non_filterable, mode);
    } catch (const AwsError& error) {
        return std::to_string(error.status) + " " + error.code;
    }
    return "ok";
}

constexpr const char* refused = "400 ValidationException";

// Wraps one condition in `depth` single-element "$and" nodes, so the condition itself lies at
// depth `depth` with the root at 0. nested(32) therefore just reaches `deepest`, and nested(33) is
// one node too deep.
json nested(std::size_t depth) {
    json node{{"genre", "drama"}};
    for (std::size_t i = 0; i < depth; ++i) node = json{{"$and", json::array({node})}};
    return node;
}

// The operands are the distinct integers 0 to count - 1, so a list of 100 counts as 100 conditions
// whatever is done about duplicates.
json in_list(std::size_t count, std::string_view op = "$in") {
    json values = json::array();
    for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<int>(i));
    return json{{"year", {{std::string(op), values}}}};
}

TEST(S3VectorsFilters, ValidationRefusesEveryBreach) {
    struct Case {
        json filter;
        const char* mode;
        const char* expected;
    };
    // 1000 conditions split over the branches of a "$or", then one more.
    json spread = json{{"$or", json::array({in_list(500), in_list(500, "$nin")})}};
    // A copy, because `spread` must stay at 500 + 500 = 1000 conditions for its own accepted case.
    // The extra equality makes 1001, which shows that the count runs over the whole document and
    // not per branch.
    json over = spread;
    over["$or"].push_back(json{{"genre", "x"}});
    const std::initializer_list<Case> cases{
        {json{{"genre", "drama"}}, "ENHANCED", "ok"},
        {nested(32), "ENHANCED", "ok"},
        {nested(33), "ENHANCED", refused},
        {in_list(100), "ENHANCED", "ok"},
        {in_list(101), "ENHANCED", refused},
        {in_list(1000), "CLASSIC", "ok"},
        {in_list(1001), "CLASSIC", refused},
        {spread, "CLASSIC", "ok"},
        {over, "CLASSIC", refused},
        {json{{"name", {{"$startsWith", "ab"}}}}, "ENHANCED", "ok"},
        {json{{"name", {{"$startsWith", "ab"}}}}, "CLASSIC", refused},
        {json{{"secret", "x"}}, "ENHANCED", refused},
        {json{{"$or", json::array({json{{"genre", "x"}}, json{{"secret", "x"}}})}}, "ENHANCED",
         refused},
        {json{{"Secret", "x"}}, "ENHANCED", "ok"},
        {json{{"genre", nullptr}}, "ENHANCED", refused},
        {json{{"genre", json::array({"x"})}}, "ENHANCED", refused},
        {json{{"genre", json::object()}}, "ENHANCED", refused},
        {json::object(), "ENHANCED", refused},
        {json(nullptr), "ENHANCED", refused},
        {json::array(), "ENHANCED", refused},
        {json{{"$and", json::array()}}, "ENHANCED", refused},
        {json{{"$and", json::array({json{{"a", 1}}})}, {"genre", "x"}}, "ENHANCED", refused},
        {json{{"$or", json(std::vector<json>(1001, json{{"a", 1}}))}}, "CLASSIC", refused},
        {json{{"$not", json::array({json{{"a", 1}}})}}, "ENHANCED", refused},
        {json{{"$genre", "x"}}, "ENHANCED", refused},
        {json{{"", "x"}}, "ENHANCED", refused},
        {json{{"year", {{"$EQ", 5}}}}, "ENHANCED", refused},
        {json{{"year", {{"$gt", "5"}}}}, "ENHANCED", refused},
        {json{{"year", {{"$exists", "true"}}}}, "ENHANCED", refused},
        {json{{"year", {{"$in", json::array()}}}}, "ENHANCED", refused},
        {json{{"year", {{"$in", json::array({json::array({1})})}}}}, "ENHANCED", refused},
        {json{{"year", {{"$eq", json::object()}}}}, "ENHANCED", refused},
    };
    // The filter and mode go into the failure message, since the cases carry no names.
    for (const auto& [filter, mode, expected] : cases) {
        EXPECT_EQ(judged(filter, mode), expected) << filter.dump() << " " << mode;
    }
}

TEST(S3VectorsFilters, MatchesFollowsTheOperators) {
    const json drama{{"genre", "drama"}, {"year", 2005}, {"tags", {"new", "hd"}}};
    const json list_genre{{"genre", {"comedy", "drama"}}, {"year", 1999.5}};
    // 9007199254740993 is 2^53 + 1, which a 64-bit float cannot hold; it rounds to
    // 9007199254740992, so the "$eq" case below expects a match. The -0.0 must likewise be found
    // by a "$in" of 0.
    const json big{{"id", 9007199254740993ULL}, {"zero", -0.0}};
    struct Case {
        json filter;
        const json* metadata;
        bool expected;
    };
    // An absent key, or null metadata, fails "$eq", "$in" and "$startsWith" but satisfies "$ne",
    // "$nin" and "$exists": false. On a list one matching element is enough, so "$nin" ["comedy"]
    // fails for ["comedy", "drama"].
    const std::initializer_list<Case> cases{
        {json{{"genre", "drama"}}, &drama, true},
        {json{{"genre", "drama"}}, &list_genre, true},
        {json{{"genre", "drama"}}, nullptr, false},
        {json{{"year", {{"$gte", 2000}, {"$lt", 2010}}}}, &drama, true},
        {json{{"year", {{"$gte", 2000}, {"$lt", 2010}}}}, &list_genre, false},
        {json{{"year", {{"$gte", 2005}, {"$lte", 2005}}}}, &drama, true},
        {json{{"year", {{"$gt", 2005}}}}, &drama, false},
        {json{{"genre", {{"$gt", 0}}}}, &drama, false},
        {json{{"year", {{"$eq", 2005.0}}}}, &drama, true},
        {json{{"year", {{"$in", {"2005", 2005}}}}}, &drama, true},
        {json{{"year", {{"$in", {"2005"}}}}}, &drama, false},
        {json{{"id", {{"$eq", 9007199254740992ULL}}}}, &big, true},
        {json{{"zero", {{"$in", {0}}}}}, &big, true},
        {json{{"genre", {{"$ne", "drama"}}}}, &drama, false},
        {json{{"genre", {{"$ne", "drama"}}}}, nullptr, true},
        {json{{"missing", {{"$ne", 1}}}}, &drama, true},
        {json{{"missing", {{"$nin", {1}}}}}, &drama, true},
        {json{{"missing", {{"$eq", 1}}}}, &drama, false},
        {json{{"missing", {{"$in", {1}}}}}, &drama, false},
        {json{{"genre", {{"$nin", {"comedy"}}}}}, &drama, true},
        {json{{"genre", {{"$nin", {"comedy"}}}}}, &list_genre, false},
        {json{{"missing", {{"$exists", false}}}}, &drama, true},
        {json{{"genre", {{"$exists", false}}}}, &drama, false},
        {json{{"genre", {{"$exists", true}}}}, nullptr, false},
        {json{{"missing", {{"$startsWith", "d"}}}}, &drama, false},
        {json{{"genre", {{"$startsWith", "dra"}}}}, &drama, true},
        {json{{"genre", {{"$startsWith", "dra"}}}}, &list_genre, true},
        {json{{"tags", {{"$startsWith", "h"}}}}, &drama, true},
        {json{{"genre", "drama"}, {"year", 1999}}, &drama, false},
        {json{{"$or", json::array({json{{"year", 1}}, json{{"genre", "drama"}}})}}, &drama, true},
        {json{{"$and", json::array({json{{"year", 2005}}, json{{"genre", "x"}}})}}, &drama, false},
    };
    for (const auto& [filter, metadata, expected] : cases) {
        // Compiled with no non-filterable keys and in "ENHANCED" mode, which the "$startsWith"
        // cases need. A filter refused here throws and ends the test before it is evaluated.
        const auto compiled = validate(filter, {}, "ENHANCED");
        EXPECT_EQ(matches(compiled, metadata), expected)
            << filter.dump() << " on " << (metadata ? metadata->dump() : "none");
    }
}

TEST(S3VectorsFilters, EqualityWidensNumbersAndSearchesLists) {
    const json five = 5;
    // The 5.0 sits one list deeper than "a", so finding it takes a search that descends into
    // nested lists.
    const json list = json::array({"a", json::array({5.0})});
    EXPECT_TRUE(equal(&five, json(5.0)));
    EXPECT_FALSE(equal(&five, json("5")));
    EXPECT_TRUE(equal(&list, json(5)));
    EXPECT_TRUE(equal(&list, json("a")));
    EXPECT_FALSE(equal(nullptr, json(5)));
    // Unsigned on this side and signed on the other: both become the same 64-bit float before they
    // are compared.
    const json large = 9007199254740993ULL;
    EXPECT_TRUE(equal(&large, json(9007199254740992LL)));
    const json object{{"a", 1}};
    EXPECT_TRUE(equal(&object, json{{"a", 1.0}}));
    EXPECT_FALSE(equal(&object, json{{"a", 1}, {"b", 2}}));
}

}  // namespace
}  // namespace quoravin::services::s3vectors::filters
