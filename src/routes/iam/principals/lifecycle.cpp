// Creating, reading, renaming, listing and deleting users and groups.
#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"
#include "services/iam/components.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::routes::iam::principals::lifecycle {

namespace {

// UserName is optional here, unlike in the other user actions. Without it the answer is a 404
// NoSuchEntity and not a missing-parameter error, because the caller argument is not used to work
// out a user.
Nodes get_user(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.get("UserName");
    if (!name) {
        throw AwsError("NoSuchEntity", "No verified IAM user is associated with this request", 404);
    }
    return Nodes{node("User", "user", iam.principals().principal("user", *name))};
}

Nodes create_user(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("UserName");
    const auto path = params.get("Path").value_or("/");
    const auto tags = parse_tags(params);
    // All parameters are read before or while this call's arguments are built, so a request
    // without UserName fails before anything is created. An absent boundary is passed on as an
    // empty optional.
    auto created = iam.principals().create_principal("user", name, path, tags,
                                                     params.get("PermissionsBoundary"));
    return Nodes{node("User", "user", created)};
}

Nodes create_group(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("GroupName");
    // Tags and PermissionsBoundary are never read for a group. A request that sends them still
    // succeeds, and the group is created with no tags and no boundary.
    auto created = iam.principals().create_principal(
        "group", name, params.get("Path").value_or("/"), {}, std::nullopt);
    return Nodes{node("Group", "group", created)};
}

// UpdateUser and UpdateGroup.
Nodes update(IamComponents& iam, std::string_view action, const QueryParams& params,
             const Caller&) {
    // Any name but "UpdateUser" is handled as the group action, which is sound while the table
    // routes only these two here.
    const bool user = action == "UpdateUser";
    const auto name = params.required(user ? "UserName" : "GroupName");
    // An absent new name or path goes through as an empty optional, so the service can tell a pure
    // rename from a move. Renaming alice to carol sends NewUserName alone and leaves the path
    // argument empty.
    iam.principals().update_principal(user ? "user" : "group", name,
                                      params.get(user ? "NewUserName" : "NewGroupName"),
                                      params.get("NewPath"));
    return {};
}

// DeleteUser and DeleteGroup.
Nodes remove(IamComponents& iam, std::string_view action, const QueryParams& params,
             const Caller&) {
    const bool user = action == "DeleteUser";
    const auto name = params.required(user ? "UserName" : "GroupName");
    // The service refuses with DeleteConflict while a user still belongs to a group or has
    // policies, so callers must remove those first.
    iam.principals().delete_principal(user ? "user" : "group", name);
    return {};
}

// ListUsers and ListGroups.
Nodes list(IamComponents& iam, std::string_view action, const QueryParams& params, const Caller&) {
    const bool user = action == "ListUsers";
    // The same kind selects the records and their rendering. If the two differed, users would be
    // written with GroupName and GroupId.
    const auto kind = user ? "user" : "group";
    // Fetches every record under the prefix, "/" when none is given; list_nodes then cuts the
    // page.
    const auto records = iam.principals().principals(kind, params.get("PathPrefix").value_or("/"));
    return list_nodes(action, params, user ? "Users" : "Groups", members(records, kind));
}

// Update, delete and list serve users and groups through one handler each, so both names of a pair
// must keep pointing at the same function. Creation has separate handlers because the accepted
// parameters differ.
constexpr auto table = models::operation_table::table<Operation>({
    {"CreateGroup", false, create_group},
    {"CreateUser", false, create_user},
    {"DeleteGroup", false, remove},
    {"DeleteUser", false, remove},
    {"GetUser", true, get_user},
    {"ListGroups", true, list},
    {"ListUsers", true, list},
    {"UpdateGroup", false, update},
    {"UpdateUser", false, update},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::principals::lifecycle
