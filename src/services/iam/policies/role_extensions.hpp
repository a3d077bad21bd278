// The checks that role creation, role updates, permissions boundaries, service-linked roles and
// managed policies share, and the count of a managed policy's uses as a permissions boundary.
// Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::role_extensions {

inline constexpr std::size_t max_description = 1000;

// An absent description passes; a present one passes with at most 1000 characters (Unicode
// scalar values), each at most U+00FF and none of the control characters U+0000 to U+001F other
// than tab, line feed and carriage return, which XML 1.0 cannot carry. Else "ValidationError"
// (400) "Invalid IAM description". The empty text passes.
void validate_description(const std::optional<std::string>& description);

// A service-linked role policy (policies::service_role_policy): "PolicyNotAttachable" (400)
// "Service-linked role policies cannot be attached to principals". Nothing else is checked.
void reject_service_policy(std::string_view policy_arn);

// The number of roles (their `role_metadata` entries) and users whose "permissions_boundary"
// is a string equal to `policy_arn`.
std::size_t boundary_usage_count(const catalog::IamState& state, std::string_view policy_arn);

// The tags of an entity after a tag request: `existing`, with each of `added` replacing the
// value of its key or joining, in ascending byte order of the keys, then checked as a whole
// with validation::validate_tags ("Invalid IAM tags", which is where the 50-tag limit of an
// entity bites).
std::vector<models::tag::Tag> merge_tags(const std::vector<models::tag::Tag>& existing,
                                         const std::vector<models::tag::Tag>& added);

// The keys of an UntagRole or UntagPolicy request: 1 to 50 keys of 1 to 128 characters each,
// nothing else checked; else "ValidationError" (400) "Invalid IAM tag keys".
void validate_untag_keys(const std::vector<std::string>& keys);

// `tags` without those whose key equals one of `keys`, the rest in their order.
std::vector<models::tag::Tag> without_keys(std::vector<models::tag::Tag> tags,
                                           const std::vector<std::string>& keys);

}  // namespace quoravin::services::iam::role_extensions
