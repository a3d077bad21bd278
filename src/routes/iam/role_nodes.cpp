/*
 * Builds the XML of a role in a fixed child order, where the richer form appends to the node that
 * the basic one returns, and an unset optional value leaves its element out while an empty tag
 * list still gives an empty Tags.
 */
#include "routes/iam/role_nodes.hpp"

#include "models/date_time.hpp"
#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam {

XmlNode role_node(std::string element, const models::iam::Role& role) {
    XmlNode out(std::move(element));
    out.add_text("Path", role.path)
        .add_text("RoleName", role.name)
        .add_text("RoleId", role.id)
        .add_text("Arn", role.arn)
        .add_text("CreateDate",
                  models::date_time::rfc3339(role.created, models::date_time::Zone::Numeric))
        .add_text("AssumeRolePolicyDocument", percent_encoded(role.assume_role_policy));
    if (role.description) out.add_text("Description", *role.description);
    out.add_text("MaxSessionDuration", role.max_session_duration);
    out.add_child(tags_node(role.tags));
    return out;
}

XmlNode rich_role_node(std::string element, const services::iam::roles::RoleView& view) {
    XmlNode out = role_node(std::move(element), view.role);
    // Added without content whatever the role is, so readers of the reply can count on the element
    // being there.
    out.add_child(XmlNode("RoleLastUsed"));
    if (view.boundary) {
        out.add_child(XmlNode("PermissionsBoundary")
                          .text("PermissionsBoundaryType", "Policy")
                          .text("PermissionsBoundaryArn", *view.boundary));
    }
    return out;
}

}  // namespace quoravin::routes::iam
