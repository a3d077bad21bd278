// Managed policies as IAM keeps them: how many principals use a policy, how listings show one
// and what they select (which ARNs are AWS managed is aws_managed.hpp's). The state functions run
// on a state the caller holds inside an IAM catalog read or transaction. Stateless functions and
// plain values, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/iam/records.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/policies/aws_managed.hpp"

namespace quoravin::services::iam::policies {

inline constexpr std::size_t max_policy_name = 128;
inline constexpr std::size_t max_policy_document = 6144;

// The number of roles, users and groups whose attached policies hold exactly `arn`; a principal
// counts once however often it lists the ARN.
std::size_t attachment_count(const catalog::IamState& state, std::string_view arn);

// How often one policy is used.
struct Usage {
    std::size_t attachments = 0;  // as attachment_count
    std::size_t boundaries = 0;   // as role_extensions::boundary_usage_count
};

// The usage of the one policy `arn`.
Usage usage(const catalog::IamState& state, std::string_view arn);

// The usage of every policy that any principal names, from one pass over the roles, users and
// groups (and the roles' metadata). The keys point into `state`, which must outlive the map.
using UsageCounts = std::unordered_map<std::string_view, Usage>;
UsageCounts usage_counts(const catalog::IamState& state);

// The usage a map holds for `arn`; zero counts when it holds none.
Usage usage_of(const UsageCounts& counts, std::string_view arn);

// What a caller chooses when creating a managed policy; checked by Iam::create_policy.
struct NewPolicy {
    std::string name;
    std::string path = "/";
    std::string document;
    std::vector<models::tag::Tag> tags;
    std::optional<std::string> description;
};

// A managed policy as listings and replies show it: the record with its usage, its default
// version id and its update date (the creation time of its newest version).
struct PolicyView {
    models::iam::ManagedPolicy policy;
    Usage usage;
    std::string default_version;
    models::date_time::Instant updated;
};

// The view of `policy` in `state`, with the usage given.
PolicyView view_of(const catalog::IamState& state, const models::iam::ManagedPolicy& policy,
                   Usage usage);

// What ListPolicies selects: the scope ("All", "AWS" or "Local"), a path prefix and, with
// `only_attached`, the policies in use as permissions ("PermissionsPolicy") or as boundaries
// ("PermissionsBoundary").
struct Selection {
    std::string scope = "All";
    std::string path_prefix = "/";
    bool only_attached = false;
    std::string usage_filter = "PermissionsPolicy";
};

// AwsError::invalid_parameter("Scope", scope) unless `scope` is exactly "All", "AWS" or "Local".
void validate_scope(std::string_view scope);

// One principal that uses a policy, as ListEntitiesForPolicy lists it.
struct PolicyEntity {
    std::string kind;  // "Role", "User" or "Group"
    std::string name;
    std::string id;  // empty when the record holds none
};

// "ValidationError" (400) "Invalid entity filter" unless `filter` is exactly "All", "User",
// "Role", "Group", "LocalManagedPolicy" or "AWSManagedPolicy".
void validate_entity_filter(std::string_view filter);

// "ValidationError" (400) "Invalid policy usage filter" unless `filter` is exactly
// "PermissionsPolicy" or "PermissionsBoundary".
void validate_usage_filter(std::string_view filter);

}  // namespace quoravin::services::iam::policies
