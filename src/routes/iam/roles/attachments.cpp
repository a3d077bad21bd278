// Inline and attached policies of roles.
#include <algorithm>

#include "routes/iam/roles/roles.hpp"
#include "services/iam/components.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::routes::iam {

// RoleName is read before PolicyName, and both are read before the lookup, so an incomplete
// request fails without touching the store. Percent-encoding turns a document such as { } into
// %7B%20%7D.
Nodes get_role_policy(IamComponents& iam, const QueryParams& params) {
    const auto role = params.required("RoleName");
    const auto policy = params.required("PolicyName");
    const auto document = iam.roles().role_policy(role, policy);
    return {XmlNode::leaf("RoleName", role), XmlNode::leaf("PolicyName", policy),
            XmlNode::leaf("PolicyDocument", percent_encoded(document))};
}

}  // namespace quoravin::routes::iam

namespace quoravin::routes::iam::roles::attachments {

namespace {

using services::iam::catalog::IamState;

// The attached policies of the role that lie under the prefix, sorted by ARN.
Nodes attached_under(IamComponents& iam, const std::string& role_name,
                     const services::iam::validation::IamPath& prefix) {
    // Held by value, so the list stays valid after the role returned by the lookup is gone.
    const auto attached = iam.roles().role(role_name).attached;
    // Gives pairs of name and ARN. An attachment whose policy is no longer stored gives no pair,
    // so the reply can be shorter than the role's own list.
    const auto listed = iam.roles().attached_policies_under(attached, prefix.text());
    Nodes out;
    for (const auto& [name, arn] : listed) {
        out.push_back(XmlNode("member").text("PolicyName", name).text("PolicyArn", arn));
    }
    return out;
}

Nodes put_policy(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto role = params.required("RoleName");
    const auto policy = params.required("PolicyName");
    // PolicyDocument is read last but still before the store is called, so a request that lacks it
    // changes nothing.
    iam.roles().put_role_policy(role, policy, params.required("PolicyDocument"));
    return {};
}

Nodes get_policy(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return get_role_policy(iam, params);
}

Nodes delete_policy(IamComponents& iam, std::string_view, const QueryParams& params,
                    const Caller&) {
    const auto role = params.required("RoleName");
    iam.roles().delete_role_policy(role, params.required("PolicyName"));
    return {};
}

Nodes list_policies(IamComponents& iam, std::string_view action, const QueryParams& params,
                    const Caller&) {
    Nodes names;
    // Takes just the names from the stored policies; a document is fetched one at a time through
    // get_role_policy.
    for (const auto& [name, document] :
         iam.roles().role(params.required("RoleName")).inline_policies) {
        names.push_back(XmlNode::leaf("member", name));
    }
    return list_nodes(action, params, "PolicyNames", std::move(names));
}

// AttachRolePolicy and DetachRolePolicy.
Nodes attachment(IamComponents& iam, std::string_view action, const QueryParams& params,
                 const Caller&) {
    const auto role = params.required("RoleName");
    const auto arn = params.required("PolicyArn");
    // Everything other than AttachRolePolicy detaches, so no third action may be routed to this
    // handler.
    if (action == "AttachRolePolicy") {
        iam.roles().attach_role_policy(role, arn);
    } else {
        iam.roles().detach_role_policy(role, arn);
    }
    return {};
}

Nodes list_attached(IamComponents& iam, std::string_view action, const QueryParams& params,
                    const Caller&) {
    const auto role = params.required("RoleName");
    // An absent prefix becomes "/", the root that all policy paths start with. The constructor
    // rejects a malformed path, and since it runs before attached_under, that error comes ahead of
    // the role lookup.
    const services::iam::validation::IamPath prefix(params.get("PathPrefix").value_or("/"));
    return list_nodes(action, params, "AttachedPolicies", attached_under(iam, role, prefix));
}

// The rows are in ascending order of action name. The flag is true for the actions that read and
// false for those that change a role.
constexpr auto table = models::operation_table::table<Operation>({
    {"AttachRolePolicy", false, attachment},
    {"DeleteRolePolicy", false, delete_policy},
    {"DetachRolePolicy", false, attachment},
    {"GetRolePolicy", true, get_policy},
    {"ListAttachedRolePolicies", true, list_attached},
    {"ListRolePolicies", true, list_policies},
    {"PutRolePolicy", false, put_policy},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::roles::attachments
