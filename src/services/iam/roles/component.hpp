// Roles: roles: their records, trust policies, boundaries, tags, inline and
// attached policies.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/iam/records.hpp"
#include "models/tag.hpp"
#include "services/engine/component.hpp"
#include "services/iam/paging.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/invocation/role_directory.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class Roles final : public invocation::RoleDirectory, engine::Component<IamComponents> {
  public:
    using Component::Component;

    // RoleDirectory, for API Gateway's integrations: the directory's account, and the ARN of the
    // role of a valid name when it exists.
    const std::string& account() const override;
    std::optional<std::string> role_arn(std::string_view name) const override;

    // Roles, looked up by exact name. Every operation throws AwsError and checks its input
    // before it takes the catalog; a failure changes nothing. Service-linked roles are refused
    // ("UnmodifiableEntity") wherever they would change.

    // Creates the role, with `boundary` as its permissions boundary when given, and returns it.
    models::iam::Role create_role_with_boundary(models::iam::NewRole role,
                                                const std::optional<std::string>& boundary);
    // A new role record (id, ARN, creation time) for the input; checks and stores nothing.
    models::iam::Role role_from(models::iam::NewRole role) const;
    // A copy of the role.
    models::iam::Role role(std::string_view name) const;
    // A copy of the role with its boundary, from one read.
    roles::RoleView role_view(std::string_view name) const;
    // One page of the roles whose path begins with the prefix, in name order, each with its
    // boundary, from one read; only the page's roles are copied. `scope`, `filter`, `marker`
    // and `max_items` as paging::paginate takes them.
    paging::Page<roles::RoleView> roles_page(std::string_view path_prefix, std::string_view scope,
                                             std::string_view filter,
                                             const std::optional<std::string>& marker,
                                             std::optional<std::int64_t> max_items) const;
    // Deletes a role that has no attached or inline policy and is in no instance profile.
    void delete_role(std::string_view name);
    // Replaces the trust policy; returns the role as stored.
    models::iam::Role update_assume_role_policy(std::string_view name, std::string_view document);
    // Replaces the description and/or the session duration given; returns the role as stored.
    models::iam::Role update_role(std::string_view name,
                                  const std::optional<std::string>& description,
                                  std::optional<std::int64_t> max_session_duration);
    // Sets or removes the role's permissions boundary (in its `role_metadata` entry).
    void put_role_boundary(std::string_view name, std::string_view policy_arn);
    void delete_role_boundary(std::string_view name);

    // Role tags. Tagging merges by key and leaves the list in key order; an empty tag list is
    // refused. Untagging takes 1 to 50 keys ("Invalid IAM tag keys") and keeps the order of the
    // rest.
    void tag_role(std::string_view name, const std::vector<models::tag::Tag>& tags);
    void untag_role(std::string_view name, const std::vector<std::string>& keys);

    // Role inline policies (by name) and attached managed policies (by ARN).
    std::string role_policy(std::string_view role_name, std::string_view policy_name) const;
    void put_role_policy(std::string_view role_name, std::string_view policy_name,
                         std::string_view document);
    void delete_role_policy(std::string_view role_name, std::string_view policy_name);
    void attach_role_policy(std::string_view role_name, std::string_view policy_arn);
    void detach_role_policy(std::string_view role_name, std::string_view policy_arn);

    // The role's permissions boundary, if any.
    std::optional<std::string> role_boundary(std::string_view name) const;
    // (name, ARN) of each of the `attached` policies that still exists and whose path begins
    // with `path_prefix` (an AWS managed policy's included), sorted by ARN.
    std::vector<std::pair<std::string, std::string>> attached_policies_under(
        const std::vector<std::string>& attached, std::string_view path_prefix) const;
};

}  // namespace quoravin::services::iam::directory
