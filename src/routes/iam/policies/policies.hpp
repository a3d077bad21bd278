// The operation tables of the managed-policy actions: creating, reading, listing and deleting
// policies (policies), their versions (versions) and the principals that use one (entities).
// Also the XML elements of a policy and a policy version, which other IAM routes reuse.
// Stateless functions over the shared IAM directory; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/iam/records.hpp"
#include "routes/iam/iam.hpp"
#include "services/iam/policies/policies.hpp"

namespace quoravin::routes::iam::policies {

// CreatePolicy, GetPolicy, ListPolicies and DeletePolicy.
std::span<const Operation> operations();

// The element `element` of a policy: PolicyName, PolicyId, Arn, Path, DefaultVersionId,
// AttachmentCount, PermissionsBoundaryUsageCount, IsAttachable, Description (when set),
// CreateDate, UpdateDate and Tags.
XmlNode rich_policy_node(std::string element, const services::iam::policies::PolicyView& view);

// The element `element` of a version: VersionId, IsDefaultVersion, CreateDate and, with
// `with_document`, the percent-encoded Document.
XmlNode version_node(std::string element, const models::iam::PolicyVersion& version,
                     bool with_document);

// GetPolicy: the `Policy` element.
Nodes get_policy(IamComponents& iam, const QueryParams& params);

// The reply of ListEntitiesForPolicy over the chosen entities: one page of them split into
// PolicyRoles, PolicyUsers and PolicyGroups, then IsTruncated and Marker. The marker is bound
// to PolicyArn, EntityFilter, PolicyUsageFilter and PathPrefix.
Nodes split_entity_page(const QueryParams& params,
                        std::vector<services::iam::policies::PolicyEntity> entities);

}  // namespace quoravin::routes::iam::policies

namespace quoravin::routes::iam::policies::versions {
// Get/List/Create/DeletePolicyVersion and SetDefaultPolicyVersion.
std::span<const Operation> operations();
}  // namespace quoravin::routes::iam::policies::versions

namespace quoravin::routes::iam::policies::entities {
// ListEntitiesForPolicy.
std::span<const Operation> operations();
}  // namespace quoravin::routes::iam::policies::entities
