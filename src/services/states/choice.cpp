/*
 * Decides whether a parsed choice condition passes on a state's input. Condition::holds walks the
 * And/Or/Not tree and hands each leaf to evaluate, which finds the Variable's value and then runs
 * a type test, a wildcard match or a comparison. A comparison reduces both sides to a sign through
 * order, and reads_as turns that sign into the answer. A value of the wrong type gives false,
 * while a path that finds nothing throws, so a caller of holds has to be ready for both. Nothing
 * is kept between calls.
 */
#include "services/states/choice.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "models/utf8.hpp"
#include "services/states/json_equal.hpp"
#include "services/states/timestamp.hpp"

namespace quoravin::services::states::choice {
namespace {

using asl::Test;

// The order of the Variable's value against the operand: negative, zero or positive, or
// nothing when the two cannot be compared as `kind`.
std::optional<int> order(Test::Kind kind, const nlohmann::json& left, const nlohmann::json& right) {
    switch (kind) {
        case Test::Kind::String: {
            if (!left.is_string() || !right.is_string()) return std::nullopt;
            // char_traits<char> compares as unsigned bytes: the UTF-8 byte order.
            const int c =
                left.get_ref<const std::string&>().compare(right.get_ref<const std::string&>());
            // compare may return any positive or negative number, so the result is folded to -1, 0
            // or 1: "b" against "a" gives 1 - 0 = 1.
            return (c > 0) - (c < 0);
        }
        case Test::Kind::Numeric: {
            if (!left.is_number() || !right.is_number()) return std::nullopt;
            // Both sides are read as double, so an integer 1 and a fraction 1.0 compare as equal.
            const double a = left.get<double>();
            const double b = right.get<double>();
            // Every > on a NaN is false, so without this check the subtraction below would give 0
            // and a NaN would pass as equal to any number.
            if (std::isnan(a) || std::isnan(b)) return std::nullopt;
            return (a > b) - (a < b);
        }
        case Test::Kind::Boolean: {
            if (!left.is_boolean() || !right.is_boolean()) return std::nullopt;
            return int(left.get<bool>()) - int(right.get<bool>());
        }
        case Test::Kind::Timestamp: {
            if (!left.is_string() || !right.is_string()) return std::nullopt;
            // A literal operand was checked when the definition was parsed, but the Variable's
            // value and an operand found by path are seen here for the first time, so either may
            // be text that is no timestamp.
            const auto a = definition::read_timestamp(left.get_ref<const std::string&>());
            const auto b = definition::read_timestamp(right.get_ref<const std::string&>());
            if (!a || !b) return std::nullopt;
            const int c = definition::compare_instants(*a, *b);
            return (c > 0) - (c < 0);
        }
    }
    // Reached only when kind is none of the cases above; the result then counts as not comparable.
    return std::nullopt;
}

// Only the sign of order matters: -1 passes LessThan and LessThanEquals, 0 passes Equals and both
// of the OrEquals forms.
bool reads_as(Test::Comparison comparison, int order) {
    switch (comparison) {
        case Test::Comparison::Equals:
            return order == 0;
        case Test::Comparison::LessThan:
            return order < 0;
        case Test::Comparison::GreaterThan:
            return order > 0;
        case Test::Comparison::LessThanEquals:
            return order <= 0;
        case Test::Comparison::GreaterThanEquals:
            return order >= 0;
    }
    return false;
}

// Takes a value that exists. The Present case answers true for that reason; evaluate settles
// IsPresent itself before it gets here.
bool is(Test::Type type, const nlohmann::json& value) {
    switch (type) {
        case Test::Type::Null:
            return value.is_null();
        case Test::Type::Present:
            return true;
        case Test::Type::Numeric:
            return value.is_number();
        case Test::Type::String:
            return value.is_string();
        case Test::Type::Boolean:
            return value.is_boolean();
        case Test::Type::Timestamp:
            return value.is_string() &&
                   definition::read_timestamp(value.get_ref<const std::string&>()).has_value();
    }
    return false;
}

// The operand is resolved before any type is looked at, so an operand path that finds nothing
// throws even where the Variable's value has a type that would have made the test false.
bool compared(const Test::Compare& compare, const nlohmann::json& value,
              const nlohmann::json& state_input) {
    const nlohmann::json* operand = nullptr;
    if (const auto* literal = std::get_if<asl::Operand::Literal>(&compare.operand.value)) {
        operand = &literal->value;
    } else {
        const auto& path = std::get<asl::Operand::Path>(compare.operand.value).path;
        // The result points into state_input and is not owned here; it is used only within this
        // call.
        operand = find_at(state_input, path.steps);
        if (!operand) throw invalid_path(path.source);
    }
    const auto ordered = order(compare.kind, value, *operand);
    // An empty order fails every comparison alike: the number 5 passes neither StringEquals "5"
    // nor StringLessThan "6". A Not around such a test therefore passes.
    return ordered && reads_as(compare.comparison, *ordered);
}

// Pattern and text are both decoded to whole characters first, so a wildcard never stops in the
// middle of a multi-byte one.
bool matches(const Test::Matches& test, const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const std::vector<Item> pattern = compile(test.pattern);
    return glob_from(pattern, models::utf8::decode_lossy(value.get_ref<const std::string&>()));
}

}  // namespace

bool evaluate(const json_path::JsonPath& variable, const asl::Test& test,
              const nlohmann::json& state_input) {
    const nlohmann::json* value = find_at(state_input, variable.steps);
    if (const auto* type_test = std::get_if<Test::Is>(&test.form)) {
        // Has to come before the missing-value check, or IsPresent: false could never pass. A JSON
        // null that the path does find counts as present, because only the pointer is tested.
        if (type_test->type == Test::Type::Present)
            return (value != nullptr) == type_test->expected;
        if (!value) throw invalid_path(variable.source);
        return is(type_test->type, *value) == type_test->expected;
    }
    if (!value) throw invalid_path(variable.source);
    if (const auto* pattern = std::get_if<Test::Matches>(&test.form))
        return matches(*pattern, *value);
    return compared(std::get<Test::Compare>(test.form), *value, state_input);
}

failure::StateError invalid_path(std::string_view path) {
    return failure::StateError(
        std::string(failure::names::runtime),
        fmt::format("Invalid path '{}': The choice state's condition path references an invalid "
                    "value.",
                    path));
}

std::vector<Item> compile(std::string_view pattern) {
    const std::u32string characters = models::utf8::decode_lossy(pattern);
    std::vector<Item> items;
    items.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        // For the pattern a\*b* this gives the literals a, * and b, then a wildcard. The bound
        // check sends a backslash at the very end to the other branch, where it becomes a literal.
        if (c == U'\\' && i + 1 < characters.size()) {
            items.push_back(Item{false, characters[++i]});
        } else {
            items.push_back(Item{c == U'*', c});
        }
    }
    return items;
}

// Pattern a*bc on text abxbc: a matches, the wildcard first takes nothing, b matches, then c fails
// on x. The wildcard grows to "b", then to "bx", after which bc matches and both ends are reached,
// in 7 steps.
bool glob_from(std::span<const Item> pattern, std::u32string_view text, std::size_t* steps) {
    std::size_t taken = 0;
    std::size_t p = 0;
    std::size_t t = 0;
    // The last wildcard met and the text position it now stands up to: a mismatch after it
    // lets it take one more character, which is all the backtracking this matcher does.
    std::optional<std::size_t> star;
    std::size_t mark = 0;
    bool matched = true;
    while (t < text.size()) {
        ++taken;
        // Tested before the characters are compared: a wildcard item also carries the character *,
        // which would otherwise match a * in the text as a literal.
        if (p < pattern.size() && pattern[p].wildcard) {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p].character == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            // Also taken when the pattern has run out but text is left. mark only grows, so the
            // loop ends.
            p = *star + 1;
            t = ++mark;
        } else {
            matched = false;
            break;
        }
    }
    // Once the text is used up, wildcards that remain match nothing, so a** matches "a" and *
    // matches an empty text. A literal that remains makes the final check fail.
    while (matched && p < pattern.size() && pattern[p].wildcard) {
        ++taken;
        ++p;
    }
    if (steps) *steps = taken;
    return matched && p == pattern.size();
}

}  // namespace quoravin::services::states::choice

namespace quoravin::services::states::asl {

bool Condition::holds(const nlohmann::json& state_input) const {
    if (const auto* all = std::get_if<And>(&node)) {
        for (const Condition& member : all->members) {
            // Stopping at the first false member means later ones are not evaluated and cannot
            // throw. An IsPresent test written first thus guards a comparison on the same path.
            if (!member.holds(state_input)) return false;
        }
        return true;
    }
    if (const auto* any = std::get_if<Or>(&node)) {
        for (const Condition& member : any->members) {
            if (member.holds(state_input)) return true;
        }
        return false;
    }
    // Only the answer is turned round; a StateError thrown by the member passes through.
    if (const auto* negation = std::get_if<Not>(&node))
        return !negation->member->holds(state_input);
    const auto& check = std::get<Check>(node);
    return choice::evaluate(check.variable, check.test, state_input);
}

}  // namespace quoravin::services::states::asl
