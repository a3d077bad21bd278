// Constraint violations of DynamoDB request members, gathered by a decoder in the order it tests
// them and reported together as one counted "ValidationException", as AWS does. Stateless free
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::routes::dynamodb::decode::violations {

// The finished text of one broken rule.
using Violation = std::string;
using Violations = std::vector<Violation>;

// "Value '{value}' at '{member}' failed to satisfy constraint: {constraint}".
Violation violation(std::string_view value, std::string_view member, std::string_view constraint);
// "Value null at '{member}' failed to satisfy constraint: Member must not be null".
Violation null(std::string_view member);

// Nothing when the value is one of `allowed` (exact, case-sensitive), else the enumeration
// violation listing `allowed` in the order given.
Violations enumerated(std::string_view value, std::string_view member,
                      const std::vector<std::string_view>& allowed);
// The minimum-length violation, then the maximum-length one, as they apply; lengths count
// Unicode scalar values and both bounds are inclusive.
Violations length(std::string_view value, std::string_view member, std::int64_t minimum,
                  std::int64_t maximum);
Violations at_most(std::int64_t value, std::string_view member, std::int64_t maximum);
Violations at_least(std::int64_t value, std::string_view member, std::int64_t minimum);

// Appends `more` to `list`.
void add(Violations& list, Violations more);

// "ValidationException" (400): "{n} validation error(s) detected: " and the first ten joined by
// "; ". The list must not be empty.
AwsError error(const Violations& list);
// Throws error(list) unless the list is empty.
void reject(const Violations& list);

}  // namespace quoravin::routes::dynamodb::decode::violations
