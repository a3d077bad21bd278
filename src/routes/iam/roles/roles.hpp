// The operation tables of the IAM role actions: creation, reading, listing, deletion and the
// trust policy (roles), inline and attached policies (attachments), updates, permissions
// boundaries, role and policy tags and service-linked roles (role_extensions). Also the
// XML elements of a role, which other IAM routes reuse. Stateless functions over the shared IAM
// directory; safe from any thread.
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

// The element `element` of a role: Path, RoleName, RoleId, Arn, CreateDate, the
// percent-encoded AssumeRolePolicyDocument, Description (when set), MaxSessionDuration and Tags.
XmlNode role_node(std::string element, const models::iam::Role& role);

// role_node, then an empty RoleLastUsed, then PermissionsBoundary when the role has one.
XmlNode rich_role_node(std::string element, const services::iam::roles::RoleView& view);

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
