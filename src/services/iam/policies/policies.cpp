/*
 * Counts how policies are used and builds the data that listings show. One walk over the state
 * reports ARNs to two callbacks, one for attachments and one for boundaries. The single-ARN query
 * compares each reported ARN with the one asked for, while the map form tallies them all, so a
 * listing can look up many policies after one pass. The view joins a policy record with counts the
 * caller already has and with its version list. The filter checks need no state and throw on a
 * value outside their fixed lists.
 */
#include "services/iam/policies/policies.hpp"

#include <algorithm>

#include "models/error.hpp"
#include "services/iam/policies/policy_versions.hpp"

namespace quoravin::services::iam {

namespace policies {

namespace {

using catalog::IamState;
using nlohmann::json;

// Calls `visit(arn)` once for each distinct ARN among `arns`.
template <class Visit>
void each_distinct(std::vector<std::string_view>& arns, Visit&& visit) {
    // std::unique drops only neighbouring repeats, so the sort must come first: {B, A, B} becomes
    // {A, B, B} and then {A, B}.
    std::sort(arns.begin(), arns.end());
    arns.erase(std::unique(arns.begin(), arns.end()), arns.end());
    for (const auto arn : arns) visit(arn);
}

// The text of a role metadata entry's member `name`; empty when it is not text.
std::string_view text_of(const json& record, const char* name) {
    if (!record.is_object()) return {};
    const auto found = record.find(name);
    if (found == record.end() || !found->is_string()) return {};
    // Returned by reference so that the view points into the record's own string; a copy would be
    // gone before the caller read the view.
    return found->get_ref<const std::string&>();
}

// One pass over the principals: `attachment(arn)` once per principal that attaches the ARN,
// `boundary(arn)` once per role or user whose permissions boundary it is.
template <class Attachment, class Boundary>
void each_use(const IamState& state, Attachment&& attachment, Boundary&& boundary) {
    std::vector<std::string_view> arns;
    const auto principals = [&](const auto& section) {
        for (const auto& [name, principal] : section) {
            // The buffer is refilled for each principal and holds only views, so sorting it leaves
            // the principal's own list in its order.
            arns.assign(principal->attached.begin(), principal->attached.end());
            each_distinct(arns, attachment);
        }
    };
    principals(state.roles);
    principals(state.users);
    principals(state.groups);
    for (const auto& [name, metadata] : state.role_metadata) {
        if (const auto arn = text_of(*metadata, "permissions_boundary"); !arn.empty()) boundary(arn);
    }
    for (const auto& [name, user] : state.users) {
        if (user->permissions_boundary) boundary(*user->permissions_boundary);
    }
}

}  // namespace

Usage usage(const IamState& state, std::string_view arn) {
    Usage out;
    // Each comparison adds 1 or 0 to the count.
    each_use(
        state, [&](std::string_view held) { out.attachments += held == arn; },
        [&](std::string_view held) { out.boundaries += held == arn; });
    return out;
}

std::size_t attachment_count(const IamState& state, std::string_view arn) {
    return usage(state, arn).attachments;
}

UsageCounts usage_counts(const IamState& state) {
    UsageCounts counts;
    // operator[] starts a new ARN at zero counts, so a policy used only as a boundary still gets
    // an entry, with 0 attachments.
    each_use(
        state, [&](std::string_view arn) { ++counts[arn].attachments; },
        [&](std::string_view arn) { ++counts[arn].boundaries; });
    return counts;
}

Usage usage_of(const UsageCounts& counts, std::string_view arn) {
    const auto found = counts.find(arn);
    return found == counts.end() ? Usage{} : found->second;
}

PolicyView view_of(const IamState& state, const models::iam::ManagedPolicy& policy, Usage usage) {
    const auto versions = policy_versions::metadata(state, policy);
    const auto* chosen = policy_versions::default_version(versions);
    auto updated = policy.created;
    // A stored version list may be empty, and max_element would then give an end iterator that
    // must not be read; the policy's own creation time stands in.
    if (!versions.versions.empty()) {
        updated = std::max_element(versions.versions.begin(), versions.versions.end(),
                                   [](const auto& left, const auto& right) {
                                       return left.created < right.created;
                                   })
                      ->created;
    }
    // "v1" is shown when no version is marked as the default.
    return PolicyView{policy, usage, chosen != nullptr ? chosen->id : "v1", updated};
}

void validate_scope(std::string_view scope) {
    if (scope != "All" && scope != "AWS" && scope != "Local") {
        throw AwsError::invalid_parameter("Scope", scope);
    }
}

void validate_entity_filter(std::string_view filter) {
    for (const std::string_view known :
         {"All", "User", "Role", "Group", "LocalManagedPolicy", "AWSManagedPolicy"}) {
        if (filter == known) return;
    }
    throw AwsError("ValidationError", "Invalid entity filter", 400);
}

void validate_usage_filter(std::string_view filter) {
    if (filter != "PermissionsPolicy" && filter != "PermissionsBoundary") {
        throw AwsError("ValidationError", "Invalid policy usage filter", 400);
    }
}

}  // namespace policies

}  // namespace quoravin::services::iam
