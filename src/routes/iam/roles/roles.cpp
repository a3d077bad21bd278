/*
 * Answers the requests that create, read, list and delete roles, replace a trust policy, or list
 * the instance profiles of a role. Each handler reads its parameters, calls one component and
 * turns the result into nodes, keeping nothing between calls. The table ties action names to
 * handlers, and operations() exposes its rows. DeleteRole and UpdateAssumeRolePolicy succeed with
 * an empty reply, while CreateRole returns the new role.
 */
#include "routes/iam/roles/roles.hpp"

#include "models/date_time.hpp"
#include "routes/iam/instance_profiles/instance_profiles.hpp"
#include "routes/iam/role_nodes.hpp"
#include "services/iam/components.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::routes::iam::roles {

namespace {

using services::iam::roles::RoleView;

Nodes list_roles(IamComponents& iam, std::string_view action, const QueryParams& params,
                 const Caller&) {
    // Must stay ahead of page_query: with PathPrefix "/a" and MaxItems "abc", the client is told
    // about the path.
    const services::iam::validation::IamPath prefix(params.get("PathPrefix").value_or("/"));
    const auto query = page_query(params);
    // The component filters and cuts the page, so just the roles of this page are rendered, and
    // next_marker is handed on for the following request.
    auto page =
        iam.roles().roles_page(prefix.text(), action, query.filter, query.marker, query.max_items);
    Nodes members;
    members.reserve(page.items.size());
    for (const auto& view : page.items) members.push_back(rich_role_node("member", view));
    return page_nodes("Roles", std::move(members), std::move(page.next_marker));
}

Nodes create_role(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    models::iam::NewRole input;
    input.name = params.required("RoleName");
    input.path = params.get("Path").value_or("/");
    input.assume_role_policy = params.required("AssumeRolePolicyDocument");
    input.description = params.get("Description");
    // The minimum stands in only when the parameter is absent; a value such as 1h is an error and
    // does not fall back to it.
    input.max_session_duration =
        params.integer("MaxSessionDuration").value_or(services::iam::roles::min_session_duration);
    input.tags = parse_tags(params);
    const auto boundary = params.get("PermissionsBoundary");
    // Role and boundary go in with one call, so this handler has no step at which the role exists
    // but its boundary is still to be set.
    auto role = iam.roles().create_role_with_boundary(std::move(input), boundary);
    return {rich_role_node("Role", RoleView{std::move(role), boundary})};
}

Nodes get_role(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return Nodes{rich_role_node("Role", iam.roles().role_view(params.required("RoleName")))};
}

Nodes delete_role(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    iam.roles().delete_role(params.required("RoleName"));
    return {};
}

Nodes update_trust(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    // Read before RoleName, so a request with neither parameter reports PolicyDocument as missing.
    const auto document = params.required("PolicyDocument");
    iam.roles().update_assume_role_policy(params.required("RoleName"), document);
    return {};
}

Nodes profiles_for_role(IamComponents& iam, std::string_view action, const QueryParams& params,
                        const Caller&) {
    Nodes members;
    for (const auto& profile :
         iam.instance_profiles().instance_profiles_for_role(params.required("RoleName"))) {
        members.push_back(instance_profiles::profile_node(iam, "member", profile));
    }
    return list_nodes(action, params, "InstanceProfiles", std::move(members));
}

constexpr auto table = models::operation_table::table<Operation>({
    {"CreateRole", false, create_role},
    {"DeleteRole", false, delete_role},
    {"GetRole", true, get_role},
    {"ListInstanceProfilesForRole", true, profiles_for_role},
    {"ListRoles", true, list_roles},
    {"UpdateAssumeRolePolicy", false, update_trust},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::roles
