// Reading the entries of a Choice state's "Choices" into ChoiceRule values, when a definition is
// parsed. Pure functions over JSON values, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "services/states/asl.hpp"

namespace quoravin::services::states::choice_rules {

// An entry that cannot be a choice rule; what() is the message ("each choice rule needs Next"),
// which the definition parser prefixes with the Choice state's name.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One "Choices" element: an object with a string "Next" and a condition. Throws Error.
asl::ChoiceRule rule(const nlohmann::json& element);

// A condition object: the first of "And", "Or", "Not" and "Variable" that it holds decides what
// it is, whatever else it holds. Throws Error.
asl::Condition condition(const nlohmann::json& object);

// The members of "And" or "Or" (`name`): a non-empty array of condition objects. Throws Error.
std::vector<asl::Condition> conditions(const nlohmann::json& value, std::string_view name);

// One operator and its operand, such as "NumericGreaterThanPath" and "$.limit". Throws Error.
asl::Test test(std::string_view name, const nlohmann::json& operand);

}  // namespace quoravin::services::states::choice_rules
