// Inline and attached policies of users and groups.
#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::routes::iam::principals::policies {

namespace {

using nlohmann::json;
using services::iam::catalog::IamState;

// The kind an action names by its word "User" or "Group", or nothing when it names neither.
std::optional<std::string_view> kind_in(std::string_view action, std::string_view prefix,
                                        std::string_view suffix) {
    if (!action.starts_with(prefix) || !action.ends_with(suffix)) return std::nullopt;
    const auto word = action.substr(prefix.size(), action.size() - prefix.size() - suffix.size());
    if (word == "User") return "user";
    if (word == "Group") return "group";
    return std::nullopt;
}

std::string name_parameter(std::string_view kind) {
    return kind == "user" ? "UserName" : "GroupName";
}

// The inline policy names of the principal in byte order.
Nodes inline_names(IamComponents& iam, std::string_view kind, const std::string& name) {
    services::iam::principals::validate(kind, name);
    const auto record = iam.principals().principal(kind, name);
    Nodes out;
    const auto found = record.is_object() ? record.find("inline") : record.end();
    if (record.is_object() && found != record.end() && found->is_object()) {
        for (const auto& [policy, document] : found->items()) {
            out.push_back(XmlNode::leaf("member", policy));
        }
    }
    return out;
}

// The attached policies that still exist and lie under the prefix, in stored order.
Nodes attached(IamComponents& iam, std::string_view kind, const std::string& name,
               const services::iam::validation::IamPath& prefix) {
    Nodes out;
    for (const auto& entry : iam.principals().attached_principal_policies(kind, name)) {
        const auto arn = field(entry, "arn");
        try {
            services::iam::validation::PolicyArn{arn};
        } catch (const AwsError&) {
            continue;
        }
        const auto path = iam.policies().policy_path(arn);
        if (!path || !path->starts_with(prefix.text())) continue;
        out.push_back(
            XmlNode("member").text("PolicyName", field(entry, "name")).text("PolicyArn", arn));
    }
    return out;
}

}  // namespace

Nodes get_inline(IamComponents& iam, std::string_view kind, const std::string& name,
                 const QueryParams& params) {
    const auto policy = params.required("PolicyName");
    const auto document = iam.principals().principal_policy(kind, name, policy);
    return {XmlNode::leaf(kind == "user" ? "UserName" : "GroupName", name),
            XmlNode::leaf("PolicyName", policy),
            XmlNode::leaf("PolicyDocument", percent_encoded(document))};
}

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (auto kind = kind_in(action, "Put", "Policy")) {
        const auto name = params.required(name_parameter(*kind));
        const auto policy = params.required("PolicyName");
        iam.principals().put_principal_policy(*kind, name, policy,
                                              params.required("PolicyDocument"));
        return Nodes{};
    }
    if (auto kind = kind_in(action, "Get", "Policy")) {
        return get_inline(iam, *kind, params.required(name_parameter(*kind)), params);
    }
    if (auto kind = kind_in(action, "Delete", "Policy")) {
        const auto name = params.required(name_parameter(*kind));
        iam.principals().delete_principal_policy(*kind, name, params.required("PolicyName"));
        return Nodes{};
    }
    if (auto kind = kind_in(action, "List", "Policies")) {
        const auto name = params.required(name_parameter(*kind));
        return list_nodes(action, params, "PolicyNames", inline_names(iam, *kind, name));
    }
    for (const bool attach : {true, false}) {
        if (auto kind = kind_in(action, attach ? "Attach" : "Detach", "Policy")) {
            const auto name = params.required(name_parameter(*kind));
            iam.principals().attach_principal_policy(*kind, name, params.required("PolicyArn"),
                                                     attach);
            return Nodes{};
        }
    }
    if (auto kind = kind_in(action, "ListAttached", "Policies")) {
        const auto name = params.required(name_parameter(*kind));
        const services::iam::validation::IamPath prefix(params.get("PathPrefix").value_or("/"));
        return list_nodes(action, params, "AttachedPolicies", attached(iam, *kind, name, prefix));
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::principals::policies
