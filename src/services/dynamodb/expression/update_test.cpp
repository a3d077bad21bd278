// Update application: parsed update expressions applied to one item, the results and the errors;
// a failing update leaves the item it was given as it was.
#include "services/dynamodb/expression/update.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "test_support/expression_outcome.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::expression {
namespace update_cases {

namespace value = models::dynamodb::value;
using test_support::n_value;
using test_support::s_value;

value::Item fixture_item() {
    value::Item item;
    item.emplace("a", s_value("A"));
    item.emplace("b", s_value("B"));
    // Together with :point2 this shows that numbers are exact decimals: 0.1 + 0.2 must give 0.3,
    // which binary floating point misses.
    item.emplace("n", n_value("0.1"));
    item.emplace("zero", n_value("0"));
    item.emplace("l", value::L{{s_value("e0"), s_value("e1"), s_value("e2")}});
    // Long enough for two removals with an element between and after them, so a wrong removal
    // order would show.
    item.emplace("five", value::L{{s_value("e0"), s_value("e1"), s_value("e2"), s_value("e3"),
                                   s_value("e4")}});
    item.emplace("m", value::M{{{"k", s_value("v")}}});
    item.emplace("ss", value::SS{{"x", "y"}});
    // Large enough that adding :huge, the same number, overflows, while each of them alone is
    // accepted.
    item.emplace("big", n_value("9E125"));
    return item;
}

// One set of placeholders serves the whole table. A case uses only a few of them, so the table
// relies on parser::update accepting unused ones.
Substitutions fixture_substitutions() {
    return test_support::substitutions(
        {{"#c", "n"}}, {{":v", s_value("V")},
                        {":one", n_value("1")},
                        {":point2", n_value("0.2")},
                        {":zero", n_value("0")},
                        {":d", s_value("default")},
                        {":x", s_value("X")},
                        {":y", s_value("Y")},
                        {":list", value::L{{s_value("p")}}},
                        {":set", value::SS{{"x", "z"}}},
                        {":xy", value::SS{{"x", "y"}}},
                        {":nums", value::NS{{std::get<value::N>(n_value("1")).value}}},
                        {":huge", n_value("9E125")}});
}

// Compares in two passes: the first reports new and altered attributes with their later value, the
// second reports those that vanished as null. An update without effect gives "{}", so the table
// can name just what a case should touch.
std::string changed(const value::Item& before, const value::Item& after) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, attribute] : after) {
        const auto old = before.find(name);
        if (old == before.end() || !(old->second == attribute)) out[name] = attribute.to_json();
    }
    for (const auto& [name, attribute] : before) {
        if (!after.contains(name)) out[name] = nullptr;
    }
    return out.dump();
}

// The attributes that differ afterwards (null: removed), or "error: " and the message.
std::string outcome(std::string_view text) {
    const value::Item item = fixture_item();
    // Parsing stays outside the captured call, so only errors from applying become an "error: "
    // line. A parse error escapes and fails the test.
    const auto parsed = parser::update(text, fixture_substitutions());
    const auto outcome = test_support::outcome_line(
        [&] { return changed(item, parsed.value.apply(item)); }, {.form = "error: {message}"});
    // Checked after failures too, since outcome_line has already turned the exception into text.
    EXPECT_EQ(item, fixture_item()) << text;
    return outcome;
}

constexpr std::string_view invalid_path =
    "error: The document path provided in the update expression is invalid for update";
constexpr std::string_view wrong_type =
    "error: An operand in the update expression has an incorrect data type";
constexpr std::string_view missing =
    "error: The provided expression refers to an attribute that does not exist in the item";

TEST(UpdateApplication, Table) {
    // Cases worth tracing: l[10] on three elements appends at index 3 rather than leaving a gap.
    // REMOVE of an absent attribute or index does nothing, but a path whose parent is absent or is
    // no map is an error. Likewise ADD and DELETE accept a missing target and refuse one of
    // another type. SET zero = zero - :zero must yield plain 0, equal to the old value, so nothing
    // is reported as changed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SET a = b, b = a", R"({"a":{"S":"B"},"b":{"S":"A"}})"},
        {"SET l[10] = :x", R"({"l":{"L":[{"S":"e0"},{"S":"e1"},{"S":"e2"},{"S":"X"}]}})"},
        {"SET l[5] = :x, l[7] = :y",
         R"({"l":{"L":[{"S":"e0"},{"S":"e1"},{"S":"e2"},{"S":"X"},{"S":"Y"}]}})"},
        {"SET m.x.y = :v", std::string(invalid_path)},
        {"SET nothing.x = :v", std::string(invalid_path)},
        {"SET top = :v", R"({"top":{"S":"V"}})"},
        {"SET m.k2 = :v", R"({"m":{"M":{"k":{"S":"v"},"k2":{"S":"V"}}}})"},
        {"SET a = nothing", std::string(missing)},
        {"SET a = if_not_exists(nothing, :d)", R"({"a":{"S":"default"}})"},
        {"SET a = if_not_exists(b, :d)", R"({"a":{"S":"B"}})"},
        {"REMOVE five[1], five[3]", R"({"five":{"L":[{"S":"e0"},{"S":"e2"},{"S":"e4"}]}})"},
        {"REMOVE nothing, l[9]", "{}"},
        {"REMOVE nothing.x", std::string(invalid_path)},
        {"REMOVE a.x", std::string(invalid_path)},
        {"ADD fresh :one", R"({"fresh":{"N":"1"}})"},
        {"ADD a :one", std::string(wrong_type)},
        {"ADD fresh :set", R"({"fresh":{"SS":["x","z"]}})"},
        {"ADD ss :set", R"({"ss":{"SS":["x","y","z"]}})"},
        {"ADD ss :nums", std::string(wrong_type)},
        {"ADD big :huge",
         "error: Number overflow. Attempting to store a number with magnitude "
         "larger than supported range"},
        {"DELETE ss :xy", R"({"ss":null})"},
        {"DELETE ss :set", R"({"ss":{"SS":["y"]}})"},
        {"DELETE nothing :set", "{}"},
        {"DELETE a :set", std::string(wrong_type)},
        {"SET #c = #c + :point2", R"({"n":{"N":"0.3"}})"},
        {"SET a = b + :one", std::string(wrong_type)},
        {"SET zero = zero - :zero", "{}"},
        {"SET n = n - :one", R"({"n":{"N":"-0.9"}})"},
        {"SET l = list_append(:list, l)",
         R"({"l":{"L":[{"S":"p"},{"S":"e0"},{"S":"e1"},{"S":"e2"}]}})"},
        {"SET l = list_append(l, :list)",
         R"({"l":{"L":[{"S":"e0"},{"S":"e1"},{"S":"e2"},{"S":"p"}]}})"},
        {"SET l = list_append(a, :list)", std::string(wrong_type)},
        // A later failure keeps nothing of the earlier actions.
        {"SET top = :v REMOVE nothing.x", std::string(invalid_path)},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

// `levels` maps, each holding the next under "k".
value::AttributeValue maps(std::size_t levels) {
    // The innermost empty map counts as the first level and the loop wraps it levels - 1 times:
    // maps(1) is {} and maps(3) is {k: {k: {}}}. Passing 0 also gives one map.
    value::AttributeValue out = value::M{};
    for (std::size_t level = 1; level < levels; ++level) out = value::M{{{"k", out}}};
    return out;
}

TEST(UpdateApplication, ResultsNestNoDeeperThanPutItemAllows) {
    // Taken from the constant the code enforces, so the cases stay on the boundary if it changes.
    const std::size_t limit = value::max_nesting;
    value::Item item;
    // Exactly at the limit, so it is valid where it stands and becomes too deep only when copied
    // into another map.
    item.emplace("deep", maps(limit));
    item.emplace("m", value::M{});
    const Substitutions substitutions =
        test_support::substitutions({}, {{":full", maps(limit)},
                                         {":short", maps(limit - 1)},
                                         {":list", value::L{{maps(limit - 1)}}},
                                         {":one", n_value("1")}});
    const std::string refused = "error: Nesting Levels have exceeded supported limits";
    // Placing a value in m adds one level. With deep or :full that makes limit + 1, which is
    // refused, while deep.k and :short have limit - 1 levels and just fit. :list is a list around
    // limit - 1 maps, so it is already at the limit and fails inside m. The same :full is accepted
    // as the top-level attribute fresh, which shows that the limit is counted from the attribute
    // and not from the item.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SET m.x = :full", refused},
        {"SET m.x = if_not_exists(m.y, :full)", refused},
        {"SET m.x = list_append(:list, :list)", refused},
        {"SET m.x = deep", refused},
        {"SET m.x = deep.k", "stored"},
        {"SET m.x = :short", "stored"},
        {"SET fresh = :full, m.x = :short", "stored"},
        // Any refused attribute refuses the whole update.
        {"SET fresh = :one, m.x = :full", refused},
        {"ADD m.n :one SET m.x = deep", refused},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parser::update(text, substitutions);
        // The resulting item is discarded: these cases only tell acceptance from refusal, so
        // success is reported by the fixed word "stored".
        EXPECT_EQ(test_support::outcome_line([&] { (void)parsed.value.apply(item); },
                                             {.form = "error: {message}",
                                              .passed = "stored",
                                              .code = "ValidationException",
                                              .status = 400}),
                  expected)
            << text;
    }
}

}  // namespace update_cases
}  // namespace quoravin::services::dynamodb::expression
