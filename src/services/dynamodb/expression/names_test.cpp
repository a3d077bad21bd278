// Unused substitutions, judged over every expression of a request.
#include <gtest/gtest.h>

#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "services/dynamodb/expression/projection.hpp"
#include "test_support/expression_outcome.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::expression {
namespace names_cases {

using test_support::n_value;

// Without a form of its own, the line starts with the error code, as the expected texts below
// show.
std::string checked(const Substitutions& substitutions, const References& references) {
    return test_support::outcome_line([&] { substitutions.all_used(references); }, {.passed = "ok"});
}

TEST(Substitutions, AllUsed) {
    struct Case {
        std::map<std::string, std::string> names;
        std::map<std::string, ast::AttributeValue> values;
        References used;
        std::string expected;
    };
    // The second case leaves a name and a value unused and expects only the name. The third lists
    // ":A" before ":b", as upper case comes first in byte order. The last refers to "#zz", which
    // is not defined: all_used() looks for unused entries and does not object to unknown
    // references.
    const std::vector<Case> cases = {
        {{{"#a", "x"}, {"#b", "y"}},
         {},
         {{"#a"}, {}},
         "ValidationException: Value provided in ExpressionAttributeNames unused in expressions: "
         "keys: {#b}"},
        {{{"#a", "x"}},
         {{":v", n_value("1")}},
         {},
         "ValidationException: Value provided in ExpressionAttributeNames unused in expressions: "
         "keys: {#a}"},
        {{},
         {{":b", n_value("1")}, {":A", n_value("2")}, {":c", n_value("3")}},
         {{}, {":c"}},
         "ValidationException: Value provided in ExpressionAttributeValues unused in expressions: "
         "keys: {:A, :b}"},
        {{}, {}, {}, "ok"},
        {{{"#a", "x"}}, {{":v", n_value("1")}}, {{"#a", "#zz"}, {":v"}}, "ok"},
    };
    for (const auto& c : cases) {
        // The case is const, so the maps are copied into of() and its moves leave the table
        // intact.
        EXPECT_EQ(checked(Substitutions::of(c.names, c.values), c.used), c.expected);
    }
}

// Adds one expression at a time and watches the complaint change, since an entry used by any one
// of them counts as used.
TEST(Substitutions, UsageIsJoinedAcrossTheExpressionsOfARequest) {
    const Substitutions subs = test_support::substitutions(
        {{"#p", "pk"}, {"#q", "q"}}, {{":v", n_value("1")}, {":w", n_value("2")}});
    const auto condition =
        parser::condition(parser::ExpressionKind::Condition, "attribute_exists(#p)", subs);
    const auto update = parser::update("SET a = :v", subs);
    const auto projection = parser::projection("#q", subs);
    // The condition used "#p" and the update ":v", so "#q" and ":w" are left, and the name is
    // reported first.
    References joined = References::joined(condition.references, update.references);
    EXPECT_EQ(checked(subs, joined),
              "ValidationException: Value provided in ExpressionAttributeNames unused in "
              "expressions: keys: {#q}");
    // The projection uses "#q", so the names are complete and the unused ":w" comes to light.
    joined = References::joined(joined, projection.references);
    EXPECT_EQ(checked(subs, joined),
              "ValidationException: Value provided in ExpressionAttributeValues unused in "
              "expressions: keys: {:w}");
    // The filter uses ":w", the last entry left, and the check passes.
    const auto filter = parser::condition(parser::ExpressionKind::Filter, "a = :w", subs);
    EXPECT_EQ(checked(subs, References::joined(joined, filter.references)), "ok");
}

TEST(Substitutions, FailedParsesLeaveNoTrace) {
    const Substitutions subs = test_support::substitutions(
        {{"#n", "Name"}}, {{":v", n_value("1")}, {":l", models::dynamodb::value::L{}}});
    // The copy duplicates the maps but shares the value holders, which sets the count expected
    // below.
    const Substitutions before = subs;
    // The texts fail in different ways: one breaks off after AND, one has bounds of two types, one
    // passes a number to list_append and one names the same path twice. Each uses a defined
    // placeholder before it fails.
    const std::vector<std::pair<parser::ExpressionKind, std::string>> texts = {
        {parser::ExpressionKind::Condition, "#n = :v AND #zz = :zz AND"},
        {parser::ExpressionKind::Condition, "Name BETWEEN :v AND :l"},
        {parser::ExpressionKind::Update, "SET #n = list_append(:l, :v) REMOVE #n"},
        {parser::ExpressionKind::Projection, "#n, #n"},
    };
    for (const auto& [kind, text] : texts) {
        // rfind with position 0 can match only at the start, so this asks whether the outcome
        // begins with "error: ".
        EXPECT_EQ(test_support::outcome(kind, text, subs).rfind("error: ", 0), 0u) << text;
        EXPECT_TRUE(subs == before) << text;
        // One owner is `subs` and the other is `before`. A third would mean that something from
        // the failed parse still holds the value.
        EXPECT_EQ(subs.values.at(":v").use_count(), 2) << text;
    }
}

}  // namespace names_cases
}  // namespace quoravin::services::dynamodb::expression
