// Creating, reading, renaming, listing and deleting users and groups.
#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"
#include "services/iam/components.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::routes::iam::principals::lifecycle {

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (action == "GetUser") {
        const auto name = params.get("UserName");
        if (!name) {
            throw AwsError("NoSuchEntity", "No verified IAM user is associated with this request",
                           404);
        }
        return Nodes{node("User", "user", iam.principals().principal("user", *name))};
    }
    if (action == "CreateUser") {
        const auto name = params.required("UserName");
        const auto path = params.get("Path").value_or("/");
        const auto tags = parse_tags(params);
        auto created = iam.principals().create_principal("user", name, path, tags,
                                                         params.get("PermissionsBoundary"));
        return Nodes{node("User", "user", created)};
    }
    if (action == "CreateGroup") {
        const auto name = params.required("GroupName");
        auto created = iam.principals().create_principal(
            "group", name, params.get("Path").value_or("/"), {}, std::nullopt);
        return Nodes{node("Group", "group", created)};
    }
    if (action == "UpdateUser" || action == "UpdateGroup") {
        const bool user = action == "UpdateUser";
        const auto name = params.required(user ? "UserName" : "GroupName");
        iam.principals().update_principal(user ? "user" : "group", name,
                                          params.get(user ? "NewUserName" : "NewGroupName"),
                                          params.get("NewPath"));
        return Nodes{};
    }
    if (action == "DeleteUser" || action == "DeleteGroup") {
        const bool user = action == "DeleteUser";
        const auto name = params.required(user ? "UserName" : "GroupName");
        iam.principals().delete_principal(user ? "user" : "group", name);
        return Nodes{};
    }
    if (action == "ListUsers" || action == "ListGroups") {
        const bool user = action == "ListUsers";
        const auto kind = user ? "user" : "group";
        const auto records =
            iam.principals().principals(kind, params.get("PathPrefix").value_or("/"));
        return list_nodes(action, params, user ? "Users" : "Groups", members(records, kind));
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::principals::lifecycle
