/*
 * Turns stored user and group records into XML elements, answers the group membership actions, and
 * sends an action to whichever of the area's four tables knows it. Records are loosely shaped
 * JSON, so each read goes through a helper that treats a missing or wrongly typed member as
 * absent. The list handlers fetch full results, render them with members() and leave paging to
 * list_nodes. No state is kept here; everything lives in the IamComponents passed in.
 */
#include "routes/iam/principals/principals.hpp"

#include <nlohmann/json.hpp>

#include "models/tag.hpp"
#include "services/iam/components.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::routes::iam::principals {

namespace {

using nlohmann::json;

// A member of the record that holds text, or nothing.
const json* text_member(const json& record, std::string_view key) {
    // A record that is not an object has no members, so it reads like one with everything missing.
    if (!record.is_object()) return nullptr;
    const auto found = record.find(key);
    // The pointer leads into the record and is valid only while the record lives unchanged. A JSON
    // null is not text, so a cleared permissions boundary comes back as nullptr.
    return found != record.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

// All records get the same kind, so a mixed list would be written with the wrong element names.
Nodes members(const std::vector<json>& records, std::string_view kind) {
    Nodes out;
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(node("member", kind, record));
    return out;
}

// Absence turns into empty text, which is why node() still writes an element such as <Path></Path>
// for a sparse record. Code that must tell absent from empty uses text_member instead.
std::string field(const json& record, std::string_view key) {
    const json* value = text_member(record, key);
    return value ? value->get<std::string>() : std::string();
}

std::vector<models::tag::Tag> tags_of(const json& record) {
    if (!record.is_object()) return {};
    const auto found = record.find("tags");
    // Reading the list is left to stored_list. An array holding just the number 1, for example,
    // yields no tags and no error.
    return found == record.end() ? std::vector<models::tag::Tag>()
                                 : models::tag::stored_list(*found);
}

// Only the exact kind "user" selects the user form; any other text is written as a group.
XmlNode node(std::string element, std::string_view kind, const json& record) {
    const bool user = kind == "user";
    const std::string word = user ? "User" : "Group";
    XmlNode out(std::move(element));
    out.add_text(word + "Name", field(record, "name"))
        .add_text(word + "Id", field(record, "id"))
        .add_text("Arn", field(record, "arn"))
        .add_text("Path", field(record, "path"))
        .add_text("CreateDate", field(record, "created"));
    // Groups stop here, even when the record holds tags or a boundary.
    if (!user) return out;
    out.add_child(tags_node(tags_of(record)));
    // An unset or null boundary writes no element, in contrast to the five text fields above.
    if (const json* boundary = text_member(record, "permissions_boundary")) {
        out.add_child(XmlNode("PermissionsBoundary")
                          .text("PermissionsBoundaryType", "Policy")
                          .text("PermissionsBoundaryArn", boundary->get<std::string>()));
    }
    if (const json* used = text_member(record, "password_last_used")) {
        out.add_text("PasswordLastUsed", used->get<std::string>());
    }
    return out;
}

namespace {

Nodes get_group(IamComponents& iam, std::string_view action, const QueryParams& params,
                const Caller&) {
    const auto name = params.required("GroupName");
    auto group = iam.principals().principal("group", name);
    // Only the users are paged. MaxItems and Marker apply to them and not to the group itself.
    auto result =
        list_nodes(action, params, "Users", members(iam.principals().group_users(name), "user"));
    // Inserted after paging so that the group does not count towards the page and leads every
    // page. With 150 members the first reply holds Group and 100 users, the second Group and the
    // other 50.
    result.insert(result.begin(), node("Group", "group", group));
    return result;
}

// AddUserToGroup and RemoveUserFromGroup.
Nodes membership(IamComponents& iam, std::string_view action, const QueryParams& params,
                 const Caller&) {
    const auto user = params.required("UserName");
    const auto group = params.required("GroupName");
    // The last argument is true for adding; the only other action routed here removes.
    iam.principals().change_group_membership(user, group, action == "AddUserToGroup");
    return {};
}

Nodes groups_for_user(IamComponents& iam, std::string_view action, const QueryParams& params,
                      const Caller&) {
    const auto user = params.required("UserName");
    return list_nodes(action, params, "Groups",
                      members(iam.principals().groups_for_user(user), "group"));
}

// This table covers membership alone; lifecycle, policies and tags each keep their own, and
// route() joins them.
constexpr auto table = models::operation_table::table<Operation>({
    {"AddUserToGroup", false, membership},
    {"GetGroup", true, get_group},
    {"ListGroupsForUser", true, groups_for_user},
    {"RemoveUserFromGroup", false, membership},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    // The tables are tried in turn and the first that answers wins, so an action name should stand
    // in one table only.
    for (const auto rows :
         {lifecycle::operations(), operations(), policies::operations(), tags::operations()}) {
        // An empty outcome means the table does not know the action, and the search goes on. An
        // AwsError from a handler is not caught here and reaches the caller at once.
        if (auto outcome = answer(rows, iam, action, params, no_caller)) return outcome;
    }
    // Nothing matched, which is no error: the caller can offer the action to another area.
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::principals
