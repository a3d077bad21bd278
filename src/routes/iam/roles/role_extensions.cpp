// Role updates and permissions boundaries, role and policy tags, and service-linked roles.
#include "models/tag.hpp"
#include "routes/iam/role_nodes.hpp"
#include "routes/iam/roles/roles.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/service_linked/component.hpp"
#include "services/iam/service_linked/service_linked.hpp"

namespace quoravin::routes::iam::roles::role_extensions {

namespace {

// TagRole and TagPolicy.
Nodes tag(IamComponents& iam, std::string_view action, const QueryParams& params, const Caller&) {
    // One handler serves two actions, and anything other than TagRole is taken as a policy. The
    // same choice picks the parameter that names the target and the component that stores the
    // tags, so the two must stay in step.
    const bool role = action == "TagRole";
    const auto target = params.required(role ? "RoleName" : "PolicyArn");
    // Parsed before either component is called, so a tag list that fails to parse leaves the
    // stored tags as they were.
    const auto tags = parse_tags(params);
    if (role) {
        iam.roles().tag_role(target, tags);
    } else {
        iam.policies().tag_policy(target, tags);
    }
    return {};
}

// UntagRole and UntagPolicy.
Nodes untag(IamComponents& iam, std::string_view action, const QueryParams& params, const Caller&) {
    // Same split as in tag: a role is found by its name, a policy by its ARN.
    const bool role = action == "UntagRole";
    const auto target = params.required(role ? "RoleName" : "PolicyArn");
    const auto keys = params.list("TagKeys");
    if (role) {
        iam.roles().untag_role(target, keys);
    } else {
        iam.policies().untag_policy(target, keys);
    }
    return {};
}

Nodes role_tags(IamComponents& iam, std::string_view action, const QueryParams& params,
                const Caller&) {
    return tag_list(action, params, iam.roles().role(params.required("RoleName")).tags);
}

Nodes policy_tags(IamComponents& iam, std::string_view action, const QueryParams& params,
                  const Caller&) {
    return tag_list(action, params, iam.policies().policy(params.required("PolicyArn")).tags);
}

Nodes create_service_linked(IamComponents& iam, std::string_view, const QueryParams& params,
                            const Caller&) {
    // The service name is the one required value. The suffix and description stay optional and go
    // on unset when they are not sent, with no default filled in here.
    const auto service = params.required("AWSServiceName");
    const auto suffix = params.get("CustomSuffix");
    const auto description = params.get("Description");
    auto role = iam.service_linked().create_service_linked_role(service, suffix, description);
    // The view gets no boundary, so the Role element ends with RoleLastUsed and has no
    // PermissionsBoundary.
    return Nodes{rich_role_node("Role", {std::move(role), std::nullopt})};
}

Nodes delete_service_linked(IamComponents& iam, std::string_view, const QueryParams& params,
                            const Caller&) {
    // The reply holds the id of a deletion task, not an outcome. The client passes that id to
    // GetServiceLinkedRoleDeletionStatus to learn how the deletion went.
    const auto task = iam.service_linked().delete_service_linked_role(params.required("RoleName"));
    return Nodes{XmlNode::leaf("DeletionTaskId", task)};
}

Nodes deletion_status(IamComponents& iam, std::string_view, const QueryParams& params,
                      const Caller&) {
    const auto id = params.required("DeletionTaskId");
    const auto task = iam.service_linked().deletion_task(id);
    const auto status = task.find("status");
    // A task whose status is absent or not a string is reported as in progress, so Status is
    // present in every reply this handler builds. The type check comes before get, which would
    // throw on a value of another type.
    Nodes out{
        XmlNode::leaf("Status", status != task.end() && status->is_string()
                                    ? status->get<std::string>()
                                    : std::string(services::iam::service_linked::in_progress))};
    // Added only for a string reason. The text sits one level down, giving an outer Reason that
    // holds an inner Reason.
    if (const auto reason = task.find("reason"); reason != task.end() && reason->is_string()) {
        out.push_back(XmlNode("Reason").text("Reason", reason->get<std::string>()));
    }
    return out;
}

// UpdateRole and UpdateRoleDescription.
Nodes update(IamComponents& iam, std::string_view action, const QueryParams& params,
             const Caller&) {
    // Decides three things below: whether Description is mandatory, which parameter is read first,
    // and whether the reply carries the role.
    const bool description_only = action == "UpdateRoleDescription";
    // Read ahead of RoleName, so an empty UpdateRoleDescription request names Description as the
    // missing parameter. For UpdateRole an absent description stays unset instead of becoming an
    // empty text.
    const auto description = description_only
                                 ? std::optional<std::string>(params.required("Description"))
                                 : params.get("Description");
    const auto name = params.required("RoleName");
    const auto duration = params.integer("MaxSessionDuration");
    auto role = iam.roles().update_role(name, description, duration);
    if (!description_only) return {};
    // The updated role comes without its boundary, so that is looked up separately. This has to
    // happen before the next line moves from role, because role.name is still needed here.
    auto boundary = iam.roles().role_boundary(role.name);
    return Nodes{rich_role_node("Role", {std::move(role), std::move(boundary)})};
}

Nodes put_boundary(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("RoleName");
    // Both parameters are read before the component runs, so a request without PermissionsBoundary
    // leaves the current boundary in place.
    iam.roles().put_role_boundary(name, params.required("PermissionsBoundary"));
    return {};
}

Nodes delete_boundary(IamComponents& iam, std::string_view, const QueryParams& params,
                      const Caller&) {
    iam.roles().delete_role_boundary(params.required("RoleName"));
    return {};
}

// The handlers tag, untag and update appear in two rows each and choose their branch by comparing
// the action text. The spelling here must match those comparisons: a mistyped TagRole in the
// handler would send role requests down the policy branch.
constexpr auto table = models::operation_table::table<Operation>({
    {"CreateServiceLinkedRole", false, create_service_linked},
    {"DeleteRolePermissionsBoundary", false, delete_boundary},
    {"DeleteServiceLinkedRole", false, delete_service_linked},
    {"GetServiceLinkedRoleDeletionStatus", true, deletion_status},
    {"ListPolicyTags", true, policy_tags},
    {"ListRoleTags", true, role_tags},
    {"PutRolePermissionsBoundary", false, put_boundary},
    {"TagPolicy", false, tag},
    {"TagRole", false, tag},
    {"UntagPolicy", false, untag},
    {"UntagRole", false, untag},
    {"UpdateRole", false, update},
    {"UpdateRoleDescription", false, update},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::roles::role_extensions
