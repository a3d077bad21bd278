// Role updates and permissions boundaries, role and policy tags, and service-linked roles.
#include "models/tag.hpp"
#include "routes/iam/roles/roles.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/service_linked/component.hpp"
#include "services/iam/service_linked/service_linked.hpp"

namespace quoravin::routes::iam::roles::role_extensions {

namespace {

// Tag/Untag/ListRoleTags and Tag/Untag/ListPolicyTags.
Outcome route_tags(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (action == "TagRole" || action == "TagPolicy") {
        const bool role = action == "TagRole";
        const auto target = params.required(role ? "RoleName" : "PolicyArn");
        const auto tags = parse_tags(params);
        if (role) {
            iam.roles().tag_role(target, tags);
        } else {
            iam.policies().tag_policy(target, tags);
        }
        return Nodes{};
    }
    if (action == "UntagRole" || action == "UntagPolicy") {
        const bool role = action == "UntagRole";
        const auto target = params.required(role ? "RoleName" : "PolicyArn");
        const auto keys = params.list("TagKeys");
        if (role) {
            iam.roles().untag_role(target, keys);
        } else {
            iam.policies().untag_policy(target, keys);
        }
        return Nodes{};
    }
    if (action == "ListRoleTags") {
        return tag_list(action, params, iam.roles().role(params.required("RoleName")).tags);
    }
    if (action == "ListPolicyTags") {
        return tag_list(action, params, iam.policies().policy(params.required("PolicyArn")).tags);
    }
    return std::nullopt;
}

// Create/DeleteServiceLinkedRole and GetServiceLinkedRoleDeletionStatus.
Outcome route_service_linked(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (action == "CreateServiceLinkedRole") {
        const auto service = params.required("AWSServiceName");
        const auto suffix = params.get("CustomSuffix");
        const auto description = params.get("Description");
        auto role = iam.service_linked().create_service_linked_role(service, suffix, description);
        return Nodes{rich_role_node("Role", {std::move(role), std::nullopt})};
    }
    if (action == "DeleteServiceLinkedRole") {
        const auto task = iam.service_linked().delete_service_linked_role(params.required("RoleName"));
        return Nodes{XmlNode::leaf("DeletionTaskId", task)};
    }
    if (action == "GetServiceLinkedRoleDeletionStatus") {
        const auto id = params.required("DeletionTaskId");
        const auto task = iam.service_linked().deletion_task(id);
        const auto status = task.find("status");
        Nodes out{XmlNode::leaf("Status", status != task.end() && status->is_string()
                                        ? status->get<std::string>()
                                        : std::string(services::iam::service_linked::in_progress))};
        if (const auto reason = task.find("reason"); reason != task.end() && reason->is_string()) {
            out.push_back(XmlNode("Reason").text("Reason", reason->get<std::string>()));
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (auto outcome = route_tags(iam, action, params)) return outcome;
    if (auto outcome = route_service_linked(iam, action, params)) return outcome;
    if (action == "UpdateRole" || action == "UpdateRoleDescription") {
        const bool description_only = action == "UpdateRoleDescription";
        const auto description = description_only
                                     ? std::optional<std::string>(params.required("Description"))
                                     : params.get("Description");
        const auto name = params.required("RoleName");
        const auto duration = params.integer("MaxSessionDuration");
        auto role = iam.roles().update_role(name, description, duration);
        if (!description_only) return Nodes{};
        auto boundary = iam.roles().role_boundary(role.name);
        return Nodes{rich_role_node("Role", {std::move(role), std::move(boundary)})};
    }
    if (action == "PutRolePermissionsBoundary") {
        const auto name = params.required("RoleName");
        iam.roles().put_role_boundary(name, params.required("PermissionsBoundary"));
        return Nodes{};
    }
    if (action == "DeleteRolePermissionsBoundary") {
        iam.roles().delete_role_boundary(params.required("RoleName"));
        return Nodes{};
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::roles::role_extensions
