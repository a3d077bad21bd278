// Roles: creation, lookup, listing, deletion and the trust policy.
#include "services/iam/roles/component.hpp"

#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/roles/trust_bindings.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::iam::Role;
using roles::RoleView;

// Takes the role and its boundary from one state, so the two belong together when the caller holds
// a single read.
RoleView view_of(const IamState& state, std::string_view name) {
    return {catalog::role(state, name), catalog::role_boundary(state, name)};
}

}  // namespace

// Takes its input by value and moves the texts out of it. Attachments and inline policies are not
// part of the input and are left as a new Role has them.
Role Roles::role_from(models::iam::NewRole input) const {
    Role role;
    // Has to come before the moves below, which take the path and the name out of the input.
    role.arn = models::iam::role_arn(state_.account(), input.path, input.name);
    role.id = validation::entity_id(*state_.ids(), "AROA");
    role.created = state_.clock()->now();
    role.name = std::move(input.name);
    role.path = std::move(input.path);
    role.assume_role_policy = std::move(input.assume_role_policy);
    role.tags = std::move(input.tags);
    role.description = std::move(input.description);
    role.max_session_duration = input.max_session_duration;
    return role;
}

// Checks that need no state come first, in the order that decides which error a caller sees. Those
// that depend on stored policies and roles run inside the transaction that stores the role, so
// nothing can change between check and write.
Role Roles::create_role_with_boundary(models::iam::NewRole input,
                                      const std::optional<std::string>& boundary) {
    validation::validate_name(input.name, roles::max_role_name);
    validation::IamPath{input.path};
    validation::PolicyDocument::validate_trust(input.assume_role_policy, roles::max_trust_policy);
    validation::validate_tags(input.tags);
    role_extensions::validate_description(input.description);
    roles::refuse_service_linked(input.path);
    roles::validate_session_duration(input.max_session_duration);
    if (boundary) {
        // Looks at the ARN's form; whether the policy exists is asked inside the transaction.
        validation::PolicyArn{*boundary};
        role_extensions::reject_service_policy(*boundary);
    }
    return state_.catalog().transact([&](IamState& state) {
        // Asked before the name, so a missing boundary policy is reported even when the role
        // already exists.
        if (boundary && !state.policies.contains(*boundary)) throw no_such("policy", *boundary);
        if (state.roles.contains(input.name)) throw entity_exists("Role", input.name);
        // The input is spent after this line; the code below reads the name from the new role.
        Role role = role_from(std::move(input));
        state.roles.put(role.name, role);
        // A role without a boundary gets no metadata entry, and readers take a missing entry as no
        // boundary.
        if (boundary) {
            state.role_metadata.put(role.name, nlohmann::json{{"permissions_boundary", *boundary}});
        }
        // The bindings come from the new trust policy and the current state, and are made in the
        // same transaction as the role.
        roles::bind_trust(state, role.name,
                          roles::trust_bindings(state, state_.account(), role.assume_role_policy));
        return role;
    });
}

Role Roles::role(std::string_view name) const {
    validation::validate_name(name, roles::max_role_name);
    return state_.catalog().read([&](const IamState& state) { return catalog::role(state, name); });
}

const std::string& Roles::account() const { return state_.account(); }

// An invalid name and a missing role look the same to the caller: both give an empty result, and
// the name check's AwsError stays inside.
std::optional<std::string> Roles::role_arn(std::string_view name) const {
    try {
        validation::validate_name(name, roles::max_role_name);
    } catch (const AwsError&) {
        return std::nullopt;
    }
    return state_.catalog().read([&](const IamState& state) -> std::optional<std::string> {
        const auto* role = state.roles.find(name);
        if (role == nullptr) return std::nullopt;
        return role->arn;
    });
}

RoleView Roles::role_view(std::string_view name) const {
    validation::validate_name(name, roles::max_role_name);
    return state_.catalog().read([&](const IamState& state) { return view_of(state, name); });
}

paging::Page<RoleView> Roles::roles_page(std::string_view path_prefix, std::string_view scope,
                                         std::string_view filter,
                                         const std::optional<std::string>& marker,
                                         std::optional<std::int64_t> max_items) const {
    // Built before the read, so a malformed prefix is refused without taking the catalog: "/svc/"
    // passes, "/svc" does not.
    const validation::IamPath prefix(path_prefix);
    return state_.catalog().read([&](const IamState& state) {
        // Both sections are in name order: the boundaries are read by walking along the
        // metadata instead of searching it for each role of the page.
        auto metadata = state.role_metadata.begin();
        // The iterator moves forward and never back, so names must be asked for in ascending
        // order; a smaller name asked later would be reported without its boundary. With roles a,
        // c, d and metadata for c alone: a stops at c and finds none, c matches, d runs to the end
        // and finds none.
        const auto boundary_of = [&](const std::string& name) -> std::optional<std::string> {
            while (metadata != state.role_metadata.end() && metadata->first < name) ++metadata;
            if (metadata == state.role_metadata.end() || metadata->first != name) return {};
            return catalog::metadata_boundary(*metadata->second);
        };
        // The visitor receives a function that builds the view, not the view itself, so a role is
        // copied only when that function is called. A false answer from the visitor ends the walk.
        const auto walk = [&](auto&& visit) {
            for (const auto& entry : state.roles) {
                const models::iam::Role& role = *entry.second;
                if (!role.path.starts_with(prefix.text())) continue;
                if (!visit([&] { return RoleView{role, boundary_of(entry.first)}; })) return;
            }
        };
        return paging::paginate_walk<RoleView>(walk, scope, filter, marker, max_items);
    });
}

void Roles::delete_role(std::string_view name) {
    validation::validate_name(name, roles::max_role_name);
    state_.catalog().transact([&](IamState& state) {
        const Role* role = state.roles.find(name);
        if (role == nullptr) throw no_such("role", name);
        roles::refuse_service_linked(role->path);
        // Attached policies, inline policies and membership of an instance profile each block
        // deletion, with one message for the three.
        if (!role->attached.empty() || !role->inline_policies.empty() ||
            roles::role_in_profile(state, name)) {
            throw AwsError("DeleteConflict",
                           "Cannot delete entity, must detach all policies first.", 409);
        }
        // The metadata goes with the role. Boundaries are found by role name, so an entry left
        // behind would give its boundary to a later role of the same name.
        state.roles.erase(name);
        state.role_metadata.erase(name);
    });
}

// The document is checked before the name, so a bad document is reported first. The role() call
// then checks the name and that the role exists.
Role Roles::update_assume_role_policy(std::string_view name, std::string_view document) {
    validation::PolicyDocument::validate_trust(document, roles::max_trust_policy);
    roles::refuse_service_linked(role(name).path);
    return state_.catalog().transact([&](IamState& state) {
        Role& stored = roles::require_mut(state, name);
        stored.assume_role_policy = std::string(document);
        // Worked out anew from the new document, in the transaction that stores it, so the policy
        // and its bindings change together.
        roles::bind_trust(state, name, roles::trust_bindings(state, state_.account(), document));
        return stored;
    });
}

}  // namespace quoravin::services::iam::directory
