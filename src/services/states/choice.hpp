// Deciding at run time whether a choice rule's test passes on a Choice state's input, and the
// StringMatches matcher. Pure functions over JSON values, safe from any thread; Condition::holds
// (asl.hpp) is built on `evaluate`.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/json_path/json_path.hpp"
#include "services/states/asl.hpp"
#include "services/states/failure.hpp"

namespace quoravin::services::states::choice {

// Whether `test` passes on the value at `variable` in `input`. Every path of a choice rule is
// walked from the input, "$$" or not. Type mismatches and texts that are no timestamps make a
// test false; a Variable or operand path that finds nothing throws failure::StateError (see
// invalid_path), except for IsPresent, which tests exactly that.
bool evaluate(const json_path::JsonPath& variable, const asl::Test& test,
              const nlohmann::json& state_input);

// The "States.Runtime" failure of a choice rule whose path `path` (as written) found nothing.
failure::StateError invalid_path(std::string_view path);

// One item of a compiled StringMatches pattern: a wildcard or one literal character.
struct Item {
    bool wildcard = false;
    char32_t character = 0;
};

// "*" is a wildcard; a backslash makes the next character literal, and one at the very end
// stands for itself; every other character is literal.
std::vector<Item> compile(std::string_view pattern);

// Whether the whole `text` matches the whole pattern. Iterative, backtracking only to the last
// wildcard seen: time at most pattern length × text length, no memory beyond the arguments.
// `steps`, when given, receives the number of steps taken.
bool glob_from(std::span<const Item> pattern, std::u32string_view text,
               std::size_t* steps = nullptr);

}  // namespace quoravin::services::states::choice
