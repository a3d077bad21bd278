/*
 * Turns the JSON of a choice rule into the tree that is evaluated at run time, refusing malformed
 * rules with a message. rule checks the outer object and its Next, then condition and conditions
 * call each other down through And, Or and Not until a leaf is reached. There test maps the
 * operator's name to a type test, a pattern or a comparison and checks its operand. The checks run
 * in a fixed order, which decides the message when several things are wrong at once.
 */
#include "services/states/choice_rules.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "services/states/timestamp.hpp"

namespace quoravin::services::states::choice_rules {
namespace {

using asl::Test;

// The name of every type test, at the position of its Test::Type.
constexpr std::array<std::string_view, 6> type_tests = {"IsNull",   "IsPresent", "IsNumeric",
                                                        "IsString", "IsBoolean", "IsTimestamp"};
// No prefix here is the start of another, so the first one that fits is the only one that can.
constexpr std::array<std::pair<std::string_view, Test::Kind>, 4> kind_prefixes = {{
    {"String", Test::Kind::String},
    {"Numeric", Test::Kind::Numeric},
    {"Boolean", Test::Kind::Boolean},
    {"Timestamp", Test::Kind::Timestamp},
}};
// Suffixes are compared whole, so LessThan does not catch LessThanEquals and their order here does
// not matter.
constexpr std::array<std::pair<std::string_view, Test::Comparison>, 5> comparison_suffixes = {{
    {"Equals", Test::Comparison::Equals},
    {"LessThan", Test::Comparison::LessThan},
    {"GreaterThan", Test::Comparison::GreaterThan},
    {"LessThanEquals", Test::Comparison::LessThanEquals},
    {"GreaterThanEquals", Test::Comparison::GreaterThanEquals},
}};

// The kind and comparison that an operator name without its "Path" suffix spells.
std::optional<std::pair<Test::Kind, Test::Comparison>> comparison_named(std::string_view name) {
    // NumericLessThanEquals fits the prefix Numeric, which leaves LessThanEquals to be looked up
    // among the suffixes.
    for (const auto& [prefix, kind] : kind_prefixes) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view suffix = name.substr(prefix.size());
        for (const auto& [written, comparison] : comparison_suffixes) {
            if (suffix != written) continue;
            // Booleans have no order here, only equality. Leaving the loop ends in nullopt, so
            // BooleanLessThan is refused like any unknown name.
            if (kind == Test::Kind::Boolean && comparison != Test::Comparison::Equals) break;
            return std::pair{kind, comparison};
        }
        break;
    }
    return std::nullopt;
}

// For a timestamp this checks only that the operand is a string; test reads the text itself
// afterwards.
bool literal_fits(Test::Kind kind, const nlohmann::json& operand) {
    switch (kind) {
        case Test::Kind::String:
        case Test::Kind::Timestamp:
            return operand.is_string();
        case Test::Kind::Numeric:
            return operand.is_number();
        case Test::Kind::Boolean:
            return operand.is_boolean();
    }
    return false;
}

// Changes the path reader's exception into this namespace's Error with the same message, so that a
// caller has one type to catch.
json_path::JsonPath path_of(const std::string& text) {
    try {
        return json_path::JsonPath::parse(text);
    } catch (const json_path::Error& error) {
        throw Error(error.what());
    }
}

constexpr std::string_view nested_not_object = "nested choice rules must be objects";
constexpr std::string_view needs_variable = "a choice rule needs Variable, And, Or or Not";

}  // namespace

asl::ChoiceRule rule(const nlohmann::json& element) {
    if (!element.is_object()) throw Error("each choice rule must be an object");
    const auto next = element.find("Next");
    // Checked before the condition is read, so a rule that lacks Next and also has a bad operator
    // is refused for Next. Nested conditions go straight to condition and need no Next.
    if (next == element.end() || !next->is_string()) throw Error("each choice rule needs Next");
    return asl::ChoiceRule{next->get<std::string>(), condition(element)};
}

asl::Condition condition(const nlohmann::json& object) {
    if (const auto members = object.find("And"); members != object.end()) {
        return asl::Condition{asl::Condition::And{conditions(*members, "And")}};
    }
    if (const auto members = object.find("Or"); members != object.end()) {
        return asl::Condition{asl::Condition::Or{conditions(*members, "Or")}};
    }
    if (const auto member = object.find("Not"); member != object.end()) {
        if (!member->is_object()) throw Error(std::string(nested_not_object));
        // The member is held through a pointer because a condition cannot contain another of its
        // own type by value. Copies of the tree share it, which is sound since it is const.
        return asl::Condition{
            asl::Condition::Not{std::make_shared<const asl::Condition>(condition(*member))}};
    }
    const auto variable = object.find("Variable");
    if (variable == object.end() || !variable->is_string())
        throw Error(std::string(needs_variable));
    const nlohmann::json* operand = nullptr;
    std::string_view name;
    std::size_t operators = 0;
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string& key = member.key();
        // Next is skipped because rule passes its whole element here, Next included. Any other
        // unknown key counts as an operator.
        if (key == "Variable" || key == "Next" || key == "Comment") continue;
        ++operators;
        name = key;
        operand = &member.value();
    }
    // Past this line name and operand are set, so the dereference below has something to point at.
    if (operators != 1) throw Error("a choice rule needs exactly one comparison operator");
    // Read before the operator is looked at, so a bad path is reported ahead of an unknown
    // operator or a wrong operand.
    json_path::JsonPath path = path_of(variable->get<std::string>());
    return asl::Condition{asl::Condition::Check{std::move(path), test(name, *operand)}};
}

std::vector<asl::Condition> conditions(const nlohmann::json& value, std::string_view name) {
    if (!value.is_array() || value.empty()) {
        throw Error(fmt::format("{} must be a non-empty array", name));
    }
    std::vector<asl::Condition> members;
    members.reserve(value.size());
    for (const nlohmann::json& element : value) {
        if (!element.is_object()) throw Error(std::string(nested_not_object));
        // Members keep their written order, which evaluation relies on when it stops at the first
        // member that decides.
        members.push_back(condition(element));
    }
    return members;
}

asl::Test test(std::string_view name, const nlohmann::json& operand) {
    for (std::size_t i = 0; i < type_tests.size(); ++i) {
        if (name != type_tests[i]) continue;
        if (!operand.is_boolean()) throw Error(fmt::format("{} expects true or false", name));
        // The index becomes the enumerator, so type_tests and Test::Type must keep the same order:
        // IsNumeric, at index 2, has to be the third type.
        return Test{Test::Is{static_cast<Test::Type>(i), operand.get<bool>()}};
    }
    // Handled before the comparisons, where the prefix String would fit but Matches is no suffix,
    // and the name would be refused.
    if (name == "StringMatches") {
        if (!operand.is_string()) throw Error("StringMatches expects a string");
        return Test{Test::Matches{operand.get<std::string>()}};
    }
    constexpr std::string_view path_suffix = "Path";
    const bool by_path = name.ends_with(path_suffix);
    const auto named =
        comparison_named(by_path ? name.substr(0, name.size() - path_suffix.size()) : name);
    if (!named) throw Error(fmt::format("unknown comparison operator '{}'", name));
    const auto [kind, comparison] = *named;
    // What the path will find is not known until run time, so only its text is checked here and
    // the operand's type is left to the evaluation.
    if (by_path) {
        if (!operand.is_string()) throw Error(fmt::format("{} expects a path", name));
        return Test{
            Test::Compare{asl::Operand{asl::Operand::Path{path_of(operand.get<std::string>())}},
                          kind, comparison}};
    }
    if (!literal_fits(kind, operand)) {
        throw Error(fmt::format("{} has an operand of the wrong type", name));
    }
    // The parsed timestamp is dropped and the text is kept as the operand; the call is made only
    // to refuse bad text while the definition is read.
    if (kind == Test::Kind::Timestamp) {
        try {
            (void)definition::timestamp(operand.get_ref<const std::string&>());
        } catch (const definition::TimestampError& error) {
            throw Error(error.what());
        }
    }
    return Test{Test::Compare{asl::Operand{asl::Operand::Literal{operand}}, kind, comparison}};
}

}  // namespace quoravin::services::states::choice_rules
