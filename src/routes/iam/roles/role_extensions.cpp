// Role updates and permissions boundaries.
#include "routes/iam/roles/roles.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/directory.hpp"

namespace quoravin::routes::iam::roles::role_extensions {

Outcome route(Iam& iam, std::string_view action, const QueryParams& params) {
    if (action == "UpdateRole" || action == "UpdateRoleDescription") {
        const bool description_only = action == "UpdateRoleDescription";
        const auto description = description_only
                                     ? std::optional<std::string>(params.required("Description"))
                                     : params.get("Description");
        const auto name = params.required("RoleName");
        const auto duration = params.integer("MaxSessionDuration");
        auto role = iam.update_role(name, description, duration);
        if (!description_only) return Nodes{};
        auto boundary = iam.catalog().read([&](const services::iam::catalog::IamState& state) {
            return services::iam::catalog::role_boundary(state, role.name);
        });
        return Nodes{rich_role_node("Role", {std::move(role), std::move(boundary)})};
    }
    if (action == "PutRolePermissionsBoundary") {
        const auto name = params.required("RoleName");
        iam.put_role_boundary(name, params.required("PermissionsBoundary"));
        return Nodes{};
    }
    if (action == "DeleteRolePermissionsBoundary") {
        iam.delete_role_boundary(params.required("RoleName"));
        return Nodes{};
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::roles::role_extensions
