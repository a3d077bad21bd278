// Managed policies: CreatePolicy, GetPolicy, ListPolicies and DeletePolicy.
#include "routes/iam/policies/policies.hpp"

#include "models/date_time.hpp"
#include "services/iam/components.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::routes::iam::policies {

namespace {

using models::date_time::rfc3339;
using models::date_time::Zone;
using services::iam::policies::PolicyView;
using services::iam::policies::Selection;

// PolicyName is read before PolicyDocument, so a request that lacks both is told about the name.
// Path falls back to "/", while a missing Description stays unset and later yields no element.
Nodes create_policy(IamComponents& iam, std::string_view, const QueryParams& params,
                    const Caller&) {
    services::iam::policies::NewPolicy input;
    input.name = params.required("PolicyName");
    input.path = params.get("Path").value_or("/");
    input.description = params.get("Description");
    input.document = params.required("PolicyDocument");
    input.tags = parse_tags(params);
    auto policy = iam.policies().create_policy(std::move(input));
    // Copied out before the move below. Braced members are initialised from left to right, so the
    // policy has already been moved from when the last member is set.
    const auto created = policy.created;
    // The reply is put together without a second lookup. A new policy gets a value-initialised
    // usage, "v1" as its default version, and its creation time as its update time too.
    return {rich_policy_node("Policy", PolicyView{std::move(policy), {}, "v1", created})};
}

Nodes list_policies(IamComponents& iam, std::string_view action, const QueryParams& params,
                    const Caller&) {
    Selection selection;
    selection.path_prefix = params.get("PathPrefix").value_or("/");
    // The temporary is built only for the check its constructor makes and is then dropped. A
    // prefix such as "/team", with no closing slash, throws here before the directory is queried.
    services::iam::validation::IamPath{selection.path_prefix};
    selection.scope = params.get("Scope").value_or("All");
    services::iam::policies::validate_scope(selection.scope);
    selection.only_attached = params.boolean("OnlyAttached").value_or(false);
    selection.usage_filter = params.get("PolicyUsageFilter").value_or("PermissionsPolicy");
    services::iam::policies::validate_usage_filter(selection.usage_filter);
    const auto query = page_query(params);
    // Filtering and paging happen in the service, so this handler holds a single page and only
    // renders it. The other lists in this area hand their full result to list_nodes instead.
    auto page = iam.policies().policies_page(selection, action, query.filter, query.marker,
                                             query.max_items);
    Nodes members;
    members.reserve(page.items.size());
    for (const auto& view : page.items) members.push_back(rich_policy_node("member", view));
    return page_nodes("Policies", std::move(members), std::move(page.next_marker));
}

}  // namespace

// Takes the policy from the view, and also the three facts the policy does not carry here: default
// version, usage counts and update time. Both CreatePolicy and GetPolicy wrap it as "Policy", and
// ListPolicies as "member".
XmlNode rich_policy_node(std::string element, const PolicyView& view) {
    const auto& policy = view.policy;
    XmlNode out(std::move(element));
    out.add_text("PolicyName", policy.name)
        .add_text("PolicyId", policy.id)
        .add_text("Arn", policy.arn)
        .add_text("Path", policy.path)
        .add_text("DefaultVersionId", view.default_version)
        .add_text("AttachmentCount", view.usage.attachments)
        .add_text("PermissionsBoundaryUsageCount", view.usage.boundaries)
        .add_text("IsAttachable", !services::iam::policies::service_role_policy(policy.arn));
    // An unset description leaves the element out altogether, whereas the tags element is added
    // even for a policy with no tags.
    if (policy.description) out.add_text("Description", *policy.description);
    out.add_text("CreateDate", rfc3339(policy.created, Zone::Numeric))
        .add_text("UpdateDate", rfc3339(view.updated, Zone::Numeric));
    out.add_child(tags_node(policy.tags));
    return out;
}

Nodes get_policy(IamComponents& iam, const QueryParams& params) {
    return {rich_policy_node("Policy", iam.policies().policy_view(params.required("PolicyArn")))};
}

namespace {

Nodes get(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return get_policy(iam, params);
}

Nodes remove(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    // Success is an empty node list; a failure has to arrive as an exception.
    iam.policies().delete_policy(params.required("PolicyArn"));
    return {};
}

// The flag is true for the two actions that read and false for the two that change policies. A new
// action needs a row here to be reachable through operations().
constexpr auto table = models::operation_table::table<Operation>({
    {"CreatePolicy", false, create_policy},
    {"DeletePolicy", false, remove},
    {"GetPolicy", true, get},
    {"ListPolicies", true, list_policies},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::policies
