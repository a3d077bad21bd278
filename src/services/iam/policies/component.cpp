// Customer managed policies: creation, reading, listing with usage, deletion, the principals
// that use a policy, and the policy's versions.
#include "services/iam/policies/component.hpp"

#include <algorithm>

#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/policy_versions.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::iam::ManagedPolicy;
using models::iam::PolicyVersion;
using nlohmann::json;
using policies::PolicyView;
using policy_versions::Versions;

// Shared by both refusals in `delete_policy`, so a policy with extra versions gets the same code
// and message as one in use.
AwsError delete_conflict() {
    return AwsError("DeleteConflict", "Cannot delete a policy attached to entities.", 409);
}

// Customer ARNs (account "<digits>", resource "policy…") sort before AWS managed ones (account
// "aws"), so each scope is at most two ranges of ARNs, and a path prefix narrows each range to
// the ARNs that begin with the range's base and the prefix.
std::vector<std::string> arn_ranges(std::string_view account,
                                    const policies::Selection& selection) {
    std::vector<std::string> out;
    // "All" passes both tests and gives two bases, "Local" gives only the account's and "AWS" only
    // the other. The empty name leaves each base a bare prefix, from which a scan of the ordered
    // policies can start.
    if (selection.scope != "AWS") {
        out.push_back(models::iam::policy_arn(account, selection.path_prefix, ""));
    }
    if (selection.scope != "Local") {
        out.push_back(models::iam::aws_policy_arn(selection.path_prefix, ""));
    }
    // The ranges are walked in this order, so sorting the bases keeps the whole listing in ARN
    // order. Marker offsets count positions in that order.
    std::sort(out.begin(), out.end());
    return out;
}

bool in_scope(std::string_view scope, std::string_view arn) {
    // For a scope other than "All" the two sides must agree: "AWS" keeps managed ARNs, and "Local"
    // keeps the others because false equals false.
    return scope == "All" || (scope == "AWS") == policies::aws_managed(arn);
}

// The versions of the policy under `arn` in `state`; NoSuchEntity (kind "policy") when there is
// none.
Versions versions_of(const IamState& state, std::string_view arn) {
    const auto* policy = state.policies.find(arn);
    if (policy == nullptr) throw no_such("policy", arn);
    return policy_versions::metadata(state, *policy);
}

}  // namespace

// Checks whatever needs no state first, then looks for a duplicate and stores the record in one
// transaction, so two creations of the same ARN cannot both find it free. No version record is
// written here; later reads get the versions from policy_versions::metadata, which is handed the
// policy itself.
ManagedPolicy Policies::create_policy(policies::NewPolicy input) {
    validation::validate_name(input.name, policies::max_policy_name);
    const validation::IamPath path(input.path);
    // A ":" in the path would make an ARN that the policy ARN check refuses, so the policy could
    // never be named again; and it would pass for an AWS managed ARN.
    if (input.path.find(':') != std::string::npos) {
        throw AwsError("ValidationError", "Invalid IAM path", 400);
    }
    validation::PolicyDocument::validate_identity(input.document, policies::max_policy_document);
    validation::validate_tags(input.tags);
    role_extensions::validate_description(input.description);
    const auto arn = models::iam::policy_arn(state_.account(), input.path, input.name);
    return state_.catalog().transact([&](IamState& state) {
        if (state.policies.contains(arn)) throw entity_exists("Policy", input.name);
        ManagedPolicy policy;
        policy.name = input.name;
        policy.id = validation::entity_id(*state_.ids(), "ANPA");
        policy.arn = arn;
        policy.path = input.path;
        policy.description = input.description;
        policy.document = input.document;
        policy.created = state_.clock()->now();
        policy.tags = input.tags;
        state.policies.put(arn, policy);
        return policy;
    });
}

void Policies::delete_policy(std::string_view arn) {
    // The temporary exists only for the check its construction makes, which comes before the
    // catalog is entered.
    validation::PolicyArn{arn};
    state_.catalog().transact([&](IamState& state) {
        const ManagedPolicy* policy = state.policies.find(arn);
        if (policy == nullptr) throw no_such("policy", arn);
        if (policies::aws_managed(arn)) {
            throw AwsError("UnmodifiableEntity", "AWS managed policies cannot be deleted", 400);
        }
        // Either count blocks deletion: a policy attached nowhere that is one user's boundary has
        // 0 attachments and 1 boundary, and is refused.
        const auto used = policies::usage(state, arn);
        if (used.attachments != 0 || used.boundaries != 0) throw delete_conflict();
        // The default version cannot be deleted on its own, so one version is the fewest a policy
        // can be brought down to. With two or more, the others have to be deleted first.
        if (policy_versions::metadata(state, *policy).versions.size() > 1) throw delete_conflict();
        // `policy` points into the catalog and must not be used after this. The version record is
        // stored separately under the same ARN, so it is erased in the same transaction; otherwise
        // it would outlive the policy and be there when the ARN is created again.
        state.policies.erase(arn);
        state.policy_metadata.erase(arn);
    });
}

ManagedPolicy Policies::policy(std::string_view arn) const {
    validation::PolicyArn{arn};
    return state_.catalog().read([&](const IamState& state) {
        const ManagedPolicy* found = state.policies.find(arn);
        if (found == nullptr) throw no_such("policy", arn);
        // Returned by value, so the caller holds no pointer into the catalog once the read ends.
        return *found;
    });
}

PolicyView Policies::policy_view(std::string_view arn) const {
    validation::PolicyArn{arn};
    return state_.catalog().read([&](const IamState& state) {
        const ManagedPolicy* found = state.policies.find(arn);
        if (found == nullptr) throw no_such("policy", arn);
        return policies::view_of(state, *found, policies::usage(state, arn));
    });
}

// Both branches give `paginate_walk` a walk that applies `keep` before it calls `visit`. Offsets
// count visited policies, so one dropped any later would shift the pages after it. With offset 100
// and size 100, the walk passes over 100 kept policies, makes the next 100 and stops at the 201st,
// whose presence produces the next marker. `scope` and `filter` only bind the marker; the choice
// of policies comes from `selection`.
paging::Page<PolicyView> Policies::policies_page(const policies::Selection& selection,
                                                 std::string_view scope, std::string_view filter,
                                                 const std::optional<std::string>& marker,
                                                 std::optional<std::int64_t> max_items) const {
    // These checks come before paging looks at `max_items` or the marker, so an error in the
    // selection is the one reported.
    policies::validate_scope(selection.scope);
    const validation::IamPath prefix(selection.path_prefix);
    policies::validate_usage_filter(selection.usage_filter);
    const bool boundaries = selection.usage_filter == "PermissionsBoundary";
    return state_.catalog().read([&](const IamState& state) {
        const auto counts = policies::usage_counts(state);
        const auto used = [&](std::string_view arn) {
            const auto usage = policies::usage_of(counts, arn);
            // The usage filter decides which count means "used". A policy that serves only as a
            // boundary has 0 attachments, so `only_attached` keeps it under "PermissionsBoundary"
            // and drops it otherwise.
            return boundaries ? usage.boundaries : usage.attachments;
        };
        const auto keep = [&](const ManagedPolicy& policy) {
            return in_scope(selection.scope, policy.arn) &&
                   policy.path.starts_with(prefix.text()) &&
                   (!selection.only_attached || used(policy.arn) != 0);
        };
        const auto make = [&](const ManagedPolicy& policy) {
            // The view is given both counts, whichever one the usage filter selected.
            return policies::view_of(state, policy, policies::usage_of(counts, policy.arn));
        };
        if (selection.only_attached) {
            // The used policies are fewer than the principals' references: page over those.
            std::vector<std::string_view> arns;
            for (const auto& [arn, usage] : counts) {
                if ((boundaries ? usage.boundaries : usage.attachments) != 0) arns.push_back(arn);
            }
            // Gives this branch the ARN order that the range walk below has. The views stay valid
            // because `counts` and `state` do not change during the read.
            std::sort(arns.begin(), arns.end());
            const auto walk = [&](auto&& visit) {
                for (const auto arn : arns) {
                    const ManagedPolicy* policy = state.policies.find(arn);
                    // A counted ARN with no stored policy is passed over before `visit`, so it
                    // takes no place in a page. `keep` is still needed here for the scope and the
                    // path prefix.
                    if (policy == nullptr || !keep(*policy)) continue;
                    if (!visit([&] { return make(*policy); })) return;
                }
            };
            return paging::paginate_walk<PolicyView>(walk, scope, filter, marker, max_items);
        }
        const auto walk = [&](auto&& visit) {
            for (const auto& base : arn_ranges(state_.account(), selection)) {
                // ARNs with a common beginning stand together in sorted order. The scan can
                // therefore start at the first ARN not below the base and end at the first one
                // that does not begin with it, without touching the rest.
                for (auto entry = state.policies.lower_bound(base);
                     entry != state.policies.end() && entry->first.starts_with(base); ++entry) {
                    const ManagedPolicy& policy = *entry->second;
                    if (!keep(policy)) continue;
                    // Leaves both loops, so a page that fills up in the first range never enters
                    // the second.
                    if (!visit([&] { return make(policy); })) return;
                }
            }
        };
        return paging::paginate_walk<PolicyView>(walk, scope, filter, marker, max_items);
    });
}

std::vector<policies::PolicyEntity> Policies::policy_entities(std::string_view arn,
                                                              std::string_view entity_filter,
                                                              std::string_view usage_filter,
                                                              std::string_view path_prefix) const {
    validation::PolicyArn{arn};
    // Any other `usage_filter` selects attachments.
    const bool boundaries = usage_filter == "PermissionsBoundary";
    return state_.catalog().read([&](const IamState& state) {
        // Checked in the same read as the scans, so an unknown ARN is an error, while a stored
        // policy that nothing uses gives an empty list.
        if (!state.policies.contains(arn)) throw no_such("policy", arn);
        std::vector<policies::PolicyEntity> out;
        const auto wanted = [&](std::string_view kind) {
            // A filter that is neither "All" nor one of the three kinds matches nothing, and the
            // result is empty.
            return entity_filter == "All" || entity_filter == kind;
        };
        const auto holds = [&](const auto& arns) {
            return std::find(arns.begin(), arns.end(), arn) != arns.end();
        };
        if (wanted("Role")) {
            // Roles have their own loop because their boundary is looked up by name through the
            // catalog, whereas the scan below reads it from the record itself.
            for (const auto& [name, role] : state.roles) {
                const bool uses =
                    boundaries ? catalog::role_boundary(state, name) == arn : holds(role->attached);
                if (uses && role->path.starts_with(path_prefix)) {
                    out.push_back({"Role", role->name, role->id});
                }
            }
        }
        const auto records = [&](const auto& section, std::string_view kind) {
            if (!wanted(kind)) return;
            // Not a structured binding: clang 14 cannot name one inside the requires below.
            for (const auto& entry : section) {
                const auto& name = entry.first;
                const auto& record = entry.second;
                // Stays false under the boundary filter for a record type without a
                // `permissions_boundary` member: the branch is then compiled out, and none of its
                // records are listed.
                bool uses = false;
                if (!boundaries) {
                    uses = holds(record->attached);
                } else if constexpr (requires { record->permissions_boundary; }) {
                    uses = record->permissions_boundary == arn;
                }
                if (uses && record->path.starts_with(path_prefix)) {
                    out.push_back({std::string(kind), name, record->id});
                }
            }
        };
        records(state.users, "User");
        records(state.groups, "Group");
        return out;
    });
}

// Unlike the lookups above, this neither checks the form of the ARN nor throws for a missing
// policy. Both a malformed and an unknown ARN give nullopt.
std::optional<std::string> Policies::policy_path(std::string_view arn) const {
    return state_.catalog().read([&](const catalog::IamState& state) {
        const auto* policy = state.policies.find(arn);
        return policy ? std::optional<std::string>(policy->path) : std::nullopt;
    });
}

evaluation::principal::PrincipalPolicies Policies::principal_policies(std::string_view arn) const {
    // Collected inside one read, so the identity and boundary policies belong to the same state of
    // the catalog.
    return state_.catalog().read(
        [&](const catalog::IamState& state) { return evaluation::principal::collect(state, arn); });
}

std::vector<PolicyVersion> Policies::policy_versions(std::string_view arn) const {
    validation::PolicyArn{arn};
    return state_.catalog().read(
        [&](const IamState& state) { return versions_of(state, arn).versions; });
}

PolicyVersion Policies::policy_version(std::string_view arn, std::string_view id) const {
    policy_versions::check_version_id(id);
    // The loop owns the vector that `policy_versions` returned by value, so moving an element out
    // of it takes nothing from the catalog.
    for (auto& version : policy_versions(arn)) {
        if (version.id == id) return std::move(version);
    }
    throw no_such("policy version", id);
}

std::string Policies::policy_update_date(std::string_view arn) const {
    const auto versions = policy_versions(arn);
    // Keeps the greatest creation time, whatever the order of the versions. Only versions that
    // still exist count: with versions created at 10 and 20, deleting the second moves the date
    // back to 10.
    models::date_time::Instant latest{};
    for (const auto& version : versions) latest = std::max(latest, version.created);
    return models::date_time::rfc3339(latest, models::date_time::Zone::Numeric);
}

// Changes local values and writes them back in one transaction. The policy's record and its
// version record must agree on the default, so a change to one without the other would break the
// pair.
PolicyVersion Policies::create_policy_version(std::string_view arn, std::string_view document,
                                              bool set_default) {
    validation::PolicyArn{arn};
    validation::PolicyDocument::validate_identity(document, policies::max_policy_document);
    return state_.catalog().transact([&](IamState& state) {
        auto policy = policy_versions::editable(state.policies, arn);
        // Read before `policy.document` is replaced below, so that `metadata` sees the policy as
        // it is stored.
        auto versions = policy_versions::metadata(state, policy);
        auto created = policy_versions::add(versions, std::string(document), state_.clock()->now(),
                                            set_default);
        // Without `set_default` only the version record changes: a second version leaves the
        // policy's document at the text of the first.
        if (set_default) {
            policy.document = document;
            state.policies.put(std::string(arn), std::move(policy));
        }
        policy_versions::write(state, arn, versions);
        return created;
    });
}

void Policies::delete_policy_version(std::string_view arn, std::string_view id) {
    validation::PolicyArn{arn};
    policy_versions::check_version_id(id);
    state_.catalog().transact([&](IamState& state) {
        // Const because the policy's own record needs no change: the default version cannot be
        // removed, so the document taken from it stays right.
        const auto policy = policy_versions::editable(state.policies, arn);
        auto versions = policy_versions::metadata(state, policy);
        policy_versions::remove(versions, id);
        policy_versions::write(state, arn, versions);
    });
}

void Policies::set_default_policy_version(std::string_view arn, std::string_view id) {
    validation::PolicyArn{arn};
    policy_versions::check_version_id(id);
    state_.catalog().transact([&](IamState& state) {
        auto policy = policy_versions::editable(state.policies, arn);
        auto versions = policy_versions::metadata(state, policy);
        // Bound by reference and read below, so leave `versions` unchanged until the comparison
        // and the copy are done.
        const auto& chosen = policy_versions::make_default(versions, id);
        // The record changes only when the text does, so evaluation recompiles only then.
        if (policy.document != chosen.document) {
            policy.document = chosen.document;
            state.policies.put(std::string(arn), std::move(policy));
        }
        // Written even when the document stayed the same. Two versions can hold equal text, and
        // the default still has to move from one to the other.
        policy_versions::write(state, arn, versions);
    });
}

}  // namespace quoravin::services::iam::directory
