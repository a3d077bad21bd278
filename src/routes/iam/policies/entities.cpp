// ListEntitiesForPolicy: the roles, users and groups that use a managed policy.
#include "routes/iam/policies/policies.hpp"
#include "services/iam/components.hpp"
#include "services/iam/paging.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::routes::iam::policies {

Nodes split_entity_page(const QueryParams& params,
                        std::vector<services::iam::policies::PolicyEntity> entities) {
    std::string filter;
    for (const char* name : {"PolicyArn", "EntityFilter", "PolicyUsageFilter", "PathPrefix"}) {
        if (!filter.empty()) filter += '&';
        filter += std::string(name) + "=" + params.get(name).value_or("");
    }
    const auto query = page_query(params, std::move(filter));
    auto page = services::iam::paging::paginate(std::move(entities), "ListEntitiesForPolicy",
                                                query.filter, query.marker, query.max_items);
    Nodes roles;
    Nodes users;
    Nodes groups;
    for (auto& entity : page.items) {
        Nodes* list = entity.kind == "Role"   ? &roles
                      : entity.kind == "User" ? &users
                      : entity.kind == "Group" ? &groups
                                               : nullptr;
        if (list == nullptr) continue;
        list->push_back(XmlNode("member")
                            .text(entity.kind + "Name", std::move(entity.name))
                            .text(entity.kind + "Id", std::move(entity.id)));
    }
    Nodes out;
    out.push_back(XmlNode::list("PolicyRoles", "member", std::move(roles)));
    out.push_back(XmlNode::list("PolicyUsers", "member", std::move(users)));
    out.push_back(XmlNode::list("PolicyGroups", "member", std::move(groups)));
    add_truncation(out, std::move(page.next_marker));
    return out;
}

}  // namespace quoravin::routes::iam::policies

namespace quoravin::routes::iam::policies::entities {

namespace {

Nodes list_entities(IamComponents& iam, std::string_view, const QueryParams& params,
                    const Caller&) {
    const auto entity_filter = params.get("EntityFilter").value_or("All");
    services::iam::policies::validate_entity_filter(entity_filter);
    const auto usage_filter = params.get("PolicyUsageFilter").value_or("PermissionsPolicy");
    services::iam::policies::validate_usage_filter(usage_filter);
    const services::iam::validation::IamPath prefix(params.get("PathPrefix").value_or("/"));
    const auto arn = params.required("PolicyArn");
    return split_entity_page(
        params, iam.policies().policy_entities(arn, entity_filter, usage_filter, prefix.text()));
}

constexpr auto table = models::operation_table::table<Operation>({
    {"ListEntitiesForPolicy", true, list_entities},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::policies::entities
