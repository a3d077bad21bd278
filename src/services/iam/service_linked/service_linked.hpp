// Service-linked roles: the table of the services that may have one, and the deletion tasks
// through which such a role is deleted. The role operations themselves are on the IAM directory
// object. Stateless functions over constant tables; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::service_linked {

// What one supported service gets: its role's base name, whether a custom suffix may follow
// it, and the built-in policy its role carries.
struct LinkedService {
    std::string_view role_name;
    bool suffix_allowed;
    std::string_view policy_name;
};

// The row of the AWS service principal (exact, case-sensitive); else "InvalidInput" (400)
// "Unsupported service for service-linked roles".
LinkedService service_name(std::string_view service_principal);

// {"Statement":[{"Action":"sts:AssumeRole","Effect":"Allow","Principal":{"Service":
// principal}}],"Version":"2012-10-17"}: compact, members in key order.
std::string trust_policy(std::string_view service_principal);

// Every deletion task identifier begins with this.
inline constexpr std::string_view task_prefix = "task/aws-service-role/";
inline constexpr std::size_t max_task_id = 1000;

// Draws of a fresh task identifier before giving up.
inline constexpr int task_id_attempts = 8;

inline constexpr std::string_view in_progress = "IN_PROGRESS";
inline constexpr std::string_view still_in_use =
    "Role still has dependent instance profiles or policies";

// The deletion task stored under `id`, as the deletion-status query reads it. Only identifiers
// that begin with task_prefix are looked up, so no other account setting can be read through
// it; a record without "role_id" is no task. Throws "ValidationError" (400) "Invalid
// service-linked deletion task ID" for an identifier of 0 or more than 1000 characters, and
// NoSuchEntity for the kind "deletion task" when there is no such task.
nlohmann::json deletion_task(const catalog::IamState& state, std::string_view id);

}  // namespace quoravin::services::iam::service_linked
