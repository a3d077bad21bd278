// The XML elements of a role that the IAM role routes answer with and other IAM routes reuse
// (an instance profile lists its roles). Pure functions.
#pragma once

#include <string>

#include "models/iam/records.hpp"
#include "models/xml.hpp"
#include "services/iam/roles/roles.hpp"

namespace quoravin::routes::iam {

// The element `element` of a role: Path, RoleName, RoleId, Arn, CreateDate, the
// percent-encoded AssumeRolePolicyDocument, Description (when set), MaxSessionDuration and Tags.
XmlNode role_node(std::string element, const models::iam::Role& role);

// role_node, then an empty RoleLastUsed, then PermissionsBoundary when the role has one.
XmlNode rich_role_node(std::string element, const services::iam::roles::RoleView& view);

}  // namespace quoravin::routes::iam
