/*
 * Builds the sentences for broken constraints and joins them into one validation error. The checks
 * return an empty list when the value passes, so a decoder can add each result to its own list
 * without testing it, and at the end pass that list to reject, which throws through error and
 * detected. Order of adding is order of reporting.
 */
#include "models/violations.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/utf8.hpp"

namespace quoravin::models::violations {

namespace {

// Caps the count as well as the sentences: eleven violations are reported as "10 validation
// errors".
constexpr std::size_t reported = 10;


}  // namespace

Violation violation(std::string_view value, std::string_view member, std::string_view constraint) {
    if (constraint.empty()) {
        return fmt::format("Value '{}' at '{}' failed to satisfy constraint", value, member);
    }
    return fmt::format("Value '{}' at '{}' failed to satisfy constraint: {}", value, member,
                       constraint);
}

Violation unshown(std::string_view member, std::string_view constraint) {
    return fmt::format("Value at '{}' failed to satisfy constraint: {}", member, constraint);
}

Violation null(std::string_view member) {
    return fmt::format("Value null at '{}' failed to satisfy constraint: Member must not be null",
                       member);
}

Violations enumerated(std::string_view value, std::string_view member,
                      const std::vector<std::string_view>& allowed) {
    // An exact match against the list; an empty `allowed` refuses every value.
    if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return {};
    return {violation(value, member,
                      fmt::format("Member must satisfy enum value set: [{}]",
                                  fmt::join(allowed, ", ")))};
}

Violations length(std::string_view value, std::string_view member, std::int64_t minimum,
                  std::int64_t maximum) {
    Violations out;
    // Counts code points, not bytes: 255 three-byte characters are 255, not 765. The cast keeps
    // the comparisons with the signed bounds signed.
    const auto count = static_cast<std::int64_t>(models::utf8::length(value));
    if (count < minimum) {
        out.push_back(violation(
            value, member,
            fmt::format("Member must have length greater than or equal to {}", minimum)));
    }
    // Tested apart from the minimum, not as an else: with bounds 3 and 1, "ab" breaks both rules
    // and gives two violations.
    if (count > maximum) {
        out.push_back(violation(
            value, member, fmt::format("Member must have length less than or equal to {}", maximum)));
    }
    return out;
}

Violations at_most(std::int64_t value, std::string_view member, std::int64_t maximum) {
    if (value <= maximum) return {};
    return {violation(fmt::format("{}", value), member,
                      fmt::format("Member must have value less than or equal to {}", maximum))};
}

Violations at_least(std::int64_t value, std::string_view member, std::int64_t minimum) {
    if (value >= minimum) return {};
    return {violation(fmt::format("{}", value), member,
                      fmt::format("Member must have value greater than or equal to {}", minimum))};
}

void add(Violations& list, Violations more) {
    // `more` is the function's own copy, so its strings can be moved out.
    for (auto& item : more) list.push_back(std::move(item));
}

std::string detected(const Violations& list) {
    // The smaller of the two also keeps begin() + count within the list.
    const std::size_t count = std::min(list.size(), reported);
    return fmt::format("{} validation error{} detected: {}", count, count == 1 ? "" : "s",
                       fmt::join(list.begin(), list.begin() + count, "; "));
}

AwsError error(const Violations& list) {
    return AwsError("ValidationException", detected(list), 400);
}

void reject(const Violations& list) {
    // The guard upholds the rule that detected needs at least one violation; error does not test
    // for it.
    if (!list.empty()) throw error(list);
}

}  // namespace quoravin::models::violations
