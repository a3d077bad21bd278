// The checks and state helpers shared by the role operations of the IAM directory object
// (creation, lookup, deletion and trust policy in component.cpp; inline policies and
// attachments, updates and boundaries beside them). The state functions run on a state the caller
// holds inside an IAM catalog read or transaction. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/iam/records.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::roles {

// A role with the permissions boundary ARN that its metadata names, read together.
struct RoleView {
    models::iam::Role role;
    std::optional<std::string> boundary;
};

inline constexpr std::size_t max_role_name = 64;
inline constexpr std::size_t max_trust_policy = 2048;
inline constexpr std::int64_t min_session_duration = 3600;
inline constexpr std::int64_t max_session_duration = 43200;

// A role whose path begins with "/aws-service-role/" is service-linked: only the service-linked
// role operations make, change or delete it.
bool service_linked(std::string_view path);

// "UnmodifiableEntity" (400) "Service-linked roles cannot be modified with this operation".
AwsError unmodifiable();

// Throws unmodifiable() for a service-linked path.
void refuse_service_linked(std::string_view path);

// "ValidationError" (400) "MaxSessionDuration must be between 3600 and 43200" outside that range.
void validate_session_duration(std::int64_t seconds);

// The role under exactly this name, open for change; NoSuchEntity for the kind "role" otherwise.
models::iam::Role& require_mut(catalog::IamState& state, std::string_view name);

// True when some instance profile's "roles" array holds a string equal to `name`; profiles whose
// "roles" is missing or not an array are skipped.
bool role_in_profile(const catalog::IamState& state, std::string_view name);

}  // namespace quoravin::services::iam::roles
