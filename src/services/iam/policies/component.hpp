// Policies: managed policies, their versions and tags, and what uses them.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/iam/records.hpp"
#include "models/tag.hpp"
#include "services/engine/component.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/paging.hpp"
#include "services/iam/policies/policies.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class Policies : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Managed policies, looked up by exact ARN, and their versions. Every operation checks the
    // ARN first ("Invalid IAM policy ARN") and throws AwsError; a failure changes nothing. AWS
    // managed policies are read like customer ones and never changed.

    // Creates a customer managed policy with its one version "v1" and returns it. A path
    // holding ":" is refused ("Invalid IAM path").
    models::iam::ManagedPolicy create_policy(policies::NewPolicy input);
    // Deletes a customer policy that nothing attaches or uses as a boundary and that has one
    // version, with its version record.
    void delete_policy(std::string_view arn);
    // A copy of the policy.
    models::iam::ManagedPolicy policy(std::string_view arn) const;
    // The policy with its usage, default version and update date, from one read.
    policies::PolicyView policy_view(std::string_view arn) const;
    // One page of the policies `selection` keeps, in ARN order (customer policies first), each
    // with its usage, from one read that counts every policy's usage in one pass over the
    // principals; only the page's policies are copied. `scope`, `filter`, `marker` and
    // `max_items` as paging::paginate takes them.
    paging::Page<policies::PolicyView> policies_page(const policies::Selection& selection,
                                                     std::string_view scope,
                                                     std::string_view filter,
                                                     const std::optional<std::string>& marker,
                                                     std::optional<std::int64_t> max_items) const;
    // The roles, then users, then groups (each in name order) that attach the policy, or with
    // `usage_filter` "PermissionsBoundary" use it as their boundary, of the kind `entity_filter`
    // names ("All" for every kind) and whose path begins with `path_prefix`.
    std::vector<policies::PolicyEntity> policy_entities(std::string_view arn,
                                                        std::string_view entity_filter,
                                                        std::string_view usage_filter,
                                                        std::string_view path_prefix) const;

    // The policy's versions in creation order, and one of them by id (the id is checked first).
    std::vector<models::iam::PolicyVersion> policy_versions(std::string_view arn) const;
    models::iam::PolicyVersion policy_version(std::string_view arn, std::string_view id) const;
    // The creation time of the newest version, RFC 3339 with "+00:00".
    std::string policy_update_date(std::string_view arn) const;
    // Adds a version (as the new default with `set_default`) and returns it.
    models::iam::PolicyVersion create_policy_version(std::string_view arn,
                                                     std::string_view document, bool set_default);
    // Deletes a version that is not the default.
    void delete_policy_version(std::string_view arn, std::string_view id);
    // Makes the version the default; the policy's document becomes the version's.
    void set_default_policy_version(std::string_view arn, std::string_view id);

    // Tagging merges by key and leaves the list in key order; an empty tag list is refused.
    // Untagging takes 1 to 50 keys ("Invalid IAM tag keys") and keeps the order of the rest. AWS
    // managed policies are never tagged ("UnmodifiableEntity").
    void tag_policy(std::string_view arn, const std::vector<models::tag::Tag>& tags);
    void untag_policy(std::string_view arn, const std::vector<std::string>& keys);

    // The path of the managed policy stored under the ARN, if any.
    std::optional<std::string> policy_path(std::string_view arn) const;
    // The identity and boundary policies of the user, group or role that `arn` names.
    evaluation::principal::PrincipalPolicies principal_policies(std::string_view arn) const;
};

}  // namespace quoravin::services::iam::directory
