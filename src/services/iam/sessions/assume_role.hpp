// The checks and texts of AssumeRole that stand on their own: the external identifier, the
// duration and the trust policy as the decision reads it.
// Free functions without state; Iam::assume_role runs them in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::sessions {

inline constexpr std::int64_t min_duration = 900;
// The longest session a caller signed with a session credential may take.
inline constexpr std::int64_t chained_max_duration = 3600;
// The most characters of the inline session policy, and of it and the policy ARNs together.
inline constexpr std::size_t session_policy_limit = 2048;
inline constexpr std::size_t max_policy_arns = 10;

// "ValidationError" "Invalid ExternalId" (400) unless 2 to 1224 bytes, each an ASCII letter, a
// digit or one of "_+=,.@:/-".
void validate_external_id(std::string_view external_id);

// "ValidationError" "Invalid role session duration" (400) unless 900 <= duration <= the role's
// maximum and, when chaining, <= 3600.
void validate_duration(std::int64_t duration, std::int64_t role_maximum, bool chaining);

// The trust policy as the decision reads it: only the "AWS" principal of each statement (a
// statement naming no AWS principal is dropped) and "Resource" "*". Nothing when no statement
// is left; "ValidationError" "Invalid trust policy" (400) for a text that is not JSON.
std::optional<std::string> normalised_trust(std::string_view trust);

// The normalised trust without `arn` among the "AWS" principals of its statements; a statement
// left naming no principal goes. Nothing when no statement is left.
std::optional<std::string> without_principal(const std::string& normalised, std::string_view arn);

// True when a statement that allowed in `matched` (source "trust") names one of `caller_arns`
// as its AWS principal. "*" and the account root name nobody in particular.
bool trust_names_caller(const std::string& normalised,
                        const std::vector<services::policy::MatchedStatement>& matched,
                        const std::vector<std::string>& caller_arns);

}  // namespace quoravin::services::iam::sessions
