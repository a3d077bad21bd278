// Constraint violations of request members, gathered by a decoder in the order it tests them and
// reported together as one counted "ValidationException" text ("1 validation error detected:
// …"), as AWS's JSON services write it. The one writer of that text: every service's decoder and
// validation build it here. Stateless free functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::models::violations {

// The finished text of one broken rule.
using Violation = std::string;
using Violations = std::vector<Violation>;

// "Value '{value}' at '{member}' failed to satisfy constraint: {constraint}" (without ": " and
// the constraint when that is empty).
Violation violation(std::string_view value, std::string_view member, std::string_view constraint);
// "Value null at '{member}' failed to satisfy constraint: Member must not be null".
Violation null(std::string_view member);
// "Value at '{member}' failed to satisfy constraint: {constraint}": the value not shown (a map, or
// a member whose value is too large to repeat).
Violation unshown(std::string_view member, std::string_view constraint);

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

// "{n} validation error(s) detected: " and the first ten joined by "; ", for a service whose
// validation error has a code or status of its own. The list must not be empty.
std::string detected(const Violations& list);
// "ValidationException" (400) with detected(list).
AwsError error(const Violations& list);
// Throws error(list) unless the list is empty.
void reject(const Violations& list);

}  // namespace quoravin::models::violations
