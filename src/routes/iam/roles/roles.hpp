// The operation tables of the IAM role actions: creation, reading, listing, deletion and the
// trust policy (roles), inline and attached policies (attachments), updates, permissions
// boundaries, role and policy tags and service-linked roles (role_extensions); the XML
// elements of a role are in role_nodes.hpp. Stateless functions over the shared IAM directory;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/iam/records.hpp"
#include "routes/iam/iam.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/roles/roles.hpp"

namespace quoravin::routes::iam {

// GetRolePolicy: RoleName and PolicyName as sent, and the percent-encoded PolicyDocument.
Nodes get_role_policy(IamComponents& iam, const QueryParams& params);

}  // namespace quoravin::routes::iam

namespace quoravin::routes::iam::roles {
// GetRole, ListRoles, CreateRole, DeleteRole, UpdateAssumeRolePolicy and
// ListInstanceProfilesForRole.
std::span<const Operation> operations();
}  // namespace quoravin::routes::iam::roles

namespace quoravin::routes::iam::roles::attachments {
// Put/Get/Delete/ListRolePolicies, Attach/DetachRolePolicy and ListAttachedRolePolicies.
std::span<const Operation> operations();
}  // namespace quoravin::routes::iam::roles::attachments

namespace quoravin::routes::iam::roles::role_extensions {
// UpdateRole, UpdateRoleDescription, Put/DeleteRolePermissionsBoundary, Tag/Untag/ListRoleTags,
// Tag/Untag/ListPolicyTags, Create/DeleteServiceLinkedRole and
// GetServiceLinkedRoleDeletionStatus.
std::span<const Operation> operations();
}  // namespace quoravin::routes::iam::roles::role_extensions
