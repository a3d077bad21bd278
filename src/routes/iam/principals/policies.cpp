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

// The kind of principal, and the parameter that names it.
template <bool user>
constexpr std::string_view kind = user ? "user" : "group";
// Chosen by the same template flag as the kind above, so a handler cannot look up a user under
// GroupName. With true the pair is "user" and "UserName".
template <bool user>
constexpr const char* name_parameter = user ? "UserName" : "GroupName";

// The inline policy names of the principal in byte order.
Nodes inline_names(IamComponents& iam, std::string_view kind, const std::string& name) {
    // A malformed name is rejected here, before the lookup.
    services::iam::principals::validate(kind, name);
    // Held by value for the whole function, because the iterator found below points into it.
    const auto record = iam.principals().principal(kind, name);
    Nodes out;
    // A record that is no object, has no "inline" member, or holds something else there gives an
    // empty list and not an error.
    const auto found = record.is_object() ? record.find("inline") : record.end();
    if (record.is_object() && found != record.end() && found->is_object()) {
        // A json object keeps its keys sorted by byte, which is where the order comes from.
        // Policies stored as "a" and then "Z" are listed as Z, a, since capitals come before small
        // letters.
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
        // A stored ARN that does not validate is skipped, so one bad entry cannot make the whole
        // listing fail. Only AwsError is caught; any other exception still ends the request.
        try {
            services::iam::validation::PolicyArn{arn};
        } catch (const AwsError&) {
            continue;
        }
        // The path comes from the policy itself and not from the attachment entry. An empty result
        // means there is no such policy, and the entry is dropped.
        const auto path = iam.policies().policy_path(arn);
        // A plain text prefix test. Because prefix is an IamPath, which rejects "/team", a value
        // like "/team/" cannot match "/teamwork/" by accident.
        if (!path || !path->starts_with(prefix.text())) continue;
        out.push_back(
            XmlNode("member").text("PolicyName", field(entry, "name")).text("PolicyArn", arn));
    }
    return out;
}

}  // namespace

// Lies outside the unnamed namespace because the header offers it to other routes. The caller
// supplies a principal name it has already read, so a missing name is reported before a missing
// PolicyName.
Nodes get_inline(IamComponents& iam, std::string_view kind, const std::string& name,
                 const QueryParams& params) {
    const auto policy = params.required("PolicyName");
    const auto document = iam.principals().principal_policy(kind, name, policy);
    return {XmlNode::leaf(kind == "user" ? "UserName" : "GroupName", name),
            XmlNode::leaf("PolicyName", policy),
            XmlNode::leaf("PolicyDocument", percent_encoded(document))};
}

namespace {

// Reads the principal, then the policy name, then the document, and this order decides which
// missing parameter is reported. The document's content is checked by the service, which answers
// MalformedPolicyDocument for text it cannot accept.
template <bool user>
Nodes put_inline(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required(name_parameter<user>);
    const auto policy = params.required("PolicyName");
    iam.principals().put_principal_policy(kind<user>, name, policy,
                                          params.required("PolicyDocument"));
    return {};
}

// Binds the kind and its name parameter at compile time and leaves the reply to get_inline.
template <bool user>
Nodes get(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return get_inline(iam, kind<user>, params.required(name_parameter<user>), params);
}

template <bool user>
Nodes delete_inline(IamComponents& iam, std::string_view, const QueryParams& params,
                    const Caller&) {
    const auto name = params.required(name_parameter<user>);
    iam.principals().delete_principal_policy(kind<user>, name, params.required("PolicyName"));
    return {};
}

// Collects all names first and pages them afterwards, so the byte order holds across pages.
template <bool user>
Nodes list_inline(IamComponents& iam, std::string_view action, const QueryParams& params,
                  const Caller&) {
    const auto name = params.required(name_parameter<user>);
    return list_nodes(action, params, "PolicyNames", inline_names(iam, kind<user>, name));
}

// Attaching and detaching differ only in the last argument, so one template covers four actions.
// The second flag is true for attaching.
template <bool user, bool attach>
Nodes attachment(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required(name_parameter<user>);
    iam.principals().attach_principal_policy(kind<user>, name, params.required("PolicyArn"),
                                             attach);
    return {};
}

template <bool user>
Nodes list_attached(IamComponents& iam, std::string_view action, const QueryParams& params,
                    const Caller&) {
    const auto name = params.required(name_parameter<user>);
    // Built before the user or group is looked up. A bad prefix together with an unknown user
    // therefore yields the path error and not NoSuchEntity.
    const services::iam::validation::IamPath prefix(params.get("PathPrefix").value_or("/"));
    return list_nodes(action, params, "AttachedPolicies", attached(iam, kind<user>, name, prefix));
}

// The template flags must agree with the action name, and the compiler cannot check this. The
// first is true for users; for attachment the second is true for attaching, so DetachUserPolicy is
// attachment<true, false>.
constexpr auto table = models::operation_table::table<Operation>({
    {"AttachGroupPolicy", false, attachment<false, true>},
    {"AttachUserPolicy", false, attachment<true, true>},
    {"DeleteGroupPolicy", false, delete_inline<false>},
    {"DeleteUserPolicy", false, delete_inline<true>},
    {"DetachGroupPolicy", false, attachment<false, false>},
    {"DetachUserPolicy", false, attachment<true, false>},
    {"GetGroupPolicy", true, get<false>},
    {"GetUserPolicy", true, get<true>},
    {"ListAttachedGroupPolicies", true, list_attached<false>},
    {"ListAttachedUserPolicies", true, list_attached<true>},
    {"ListGroupPolicies", true, list_inline<false>},
    {"ListUserPolicies", true, list_inline<true>},
    {"PutGroupPolicy", false, put_inline<false>},
    {"PutUserPolicy", false, put_inline<true>},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::principals::policies
