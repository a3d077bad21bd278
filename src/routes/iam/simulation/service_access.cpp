// ListPoliciesGrantingServiceAccess: which identity policies of a user, group or role allow
// some action of each requested service namespace.
#include "routes/iam/simulation/simulation.hpp"

#include <algorithm>

#include "models/json/reader.hpp"
#include "services/iam/components.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/policies/component.hpp"
#include "services/policy/document.hpp"

namespace quoravin::routes::iam::simulation {

namespace {

using services::policy::PolicyDocument;

// The element as a list: an array's elements, any other value alone.
std::vector<const nlohmann::json*> as_list(const nlohmann::json* value) {
    // The pointers refer into the parsed document, which must outlive the list. A null argument
    // gives a list of one null, not an empty list, so callers have to test each element.
    std::vector<const nlohmann::json*> out;
    if (value == nullptr) {
        out.push_back(nullptr);
    } else if (value->is_array()) {
        for (const auto& element : *value) out.push_back(&element);
    } else {
        out.push_back(value);
    }
    return out;
}

// Accepts null and non-objects and answers null for them, as it does for an absent name, so
// lookups can be chained without a check at each step.
const nlohmann::json* member(const nlohmann::json* object, const char* name) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(name);
    return found == object->end() ? nullptr : &*found;
}

// An Allow statement's Action (or NotAction) texts, and whether they were the negated form.
struct Selection {
    // When true, the texts name what the statement leaves out rather than what it allows.
    bool negated = false;
    std::vector<std::string> texts;
};

// The Allow statements of a policy as the grant check reads them.
std::vector<Selection> allow_selections(const nlohmann::json& document) {
    std::vector<Selection> out;
    // Statement may be one object or an array of them. If it is absent, the single null element
    // fails the Effect test below and the result is empty.
    for (const nlohmann::json* statement : as_list(member(&document, "Statement"))) {
        const auto* effect = member(statement, "Effect");
        // Only Allow statements count, so a Deny never takes a policy off the list. Resource and
        // Condition are not looked at either.
        if (effect == nullptr || !effect->is_string() || *effect != "Allow") continue;
        Selection selection;
        // NotAction takes precedence: Action is read only when NotAction is absent.
        const nlohmann::json* element = member(statement, "NotAction");
        selection.negated = element != nullptr;
        if (!selection.negated) element = member(statement, "Action");
        for (const nlohmann::json* text : as_list(element)) {
            if (text != nullptr && text->is_string()) {
                // Copied out as strings, because the caller parses the document into a temporary
                // that ends with the call.
                selection.texts.push_back(text->get<std::string>());
            }
        }
        out.push_back(std::move(selection));
    }
    return out;
}

// For Action, one text with a matching prefix is enough: s3:GetObject grants s3. For NotAction,
// the service is granted unless it is excluded as a whole: s3:* rules s3 out, while s3:GetObject
// still leaves its other actions allowed.
bool grants(const Selection& selection, std::string_view name) {
    for (const auto& text : selection.texts) {
        // A lone asterisk settles the matter at once: Action covers every service, and NotAction
        // excludes every service.
        if (text == "*") return !selection.negated;
        const auto colon = text.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view prefix(text.data(), colon);
        if (!selection.negated) {
            if (namespace_match(prefix, name)) return true;
        } else if (std::string_view(text).substr(colon + 1) == "*" &&
                   namespace_match(prefix, name)) {
            return false;
        }
    }
    // Reached when no text decided the case, which means no grant for Action and a grant for
    // NotAction. An empty list of texts ends here too.
    return selection.negated;
}

// The source tells the kind of policy. arn:aws:iam::123456789012:policy/team/Mine contains
// ":policy/", so it is Managed, named Mine after the last slash, and carries its ARN. A source
// without that part is Inline and gets no PolicyArn.
XmlNode policy_node(const PolicyDocument& policy) {
    const auto slash = policy.source.rfind('/');
    const bool managed = policy.source.find(":policy/") != std::string::npos;
    XmlNode node("member");
    node.add_text("PolicyName",
                  slash == std::string::npos ? policy.source : policy.source.substr(slash + 1))
        .add_text("PolicyType", managed ? "Managed" : "Inline");
    if (managed) node.add_text("PolicyArn", policy.source);
    return node;
}

}  // namespace

Nodes service_access(const IamComponents& iam, const QueryParams& params) {
    const auto arn = params.get("Arn");
    if (!arn) throw AwsError::missing_parameter("Arn");
    // Runs before the namespaces are checked, so an error about the principal comes ahead of one
    // about missing ServiceNamespaces.
    const auto policies = iam.policies().principal_policies(*arn);
    const auto namespaces = params.list("ServiceNamespaces");
    if (namespaces.empty()) throw AwsError::missing_parameter("ServiceNamespaces");

    // Each policy is checked and read once; the namespaces then only walk the selections.
    std::vector<std::vector<Selection>> selections;
    selections.reserve(policies.identity.size());
    for (const auto& policy : policies.identity) {
        // Called for its check of the document, not for the keys it returns; it comes first so
        // that a policy it rejects is not parsed below.
        services::policy::document::context_keys({policy});
        selections.push_back(allow_selections(models::json::parse(policy.document)));
    }
    Nodes members;
    members.reserve(namespaces.size());
    for (const auto& name : namespaces) {
        Nodes granting;
        for (std::size_t i = 0; i < policies.identity.size(); ++i) {
            // Selections and policies are matched by index, so the loop above must add exactly one
            // entry per policy, even an empty one.
            const auto& statements = selections[i];
            if (std::any_of(statements.begin(), statements.end(),
                            [&](const Selection& s) { return grants(s, name); })) {
                granting.push_back(policy_node(policies.identity[i]));
            }
        }
        // Every requested namespace gets a member in the order of the request; if no policy grants
        // it, its list of policies is empty.
        members.push_back(std::move(XmlNode("member").text("ServiceNamespace", name))
                              .child(XmlNode::list("Policies", "member", std::move(granting))));
    }
    return page_named(params, "PoliciesGrantingServiceAccess", std::move(members));
}

}  // namespace quoravin::routes::iam::simulation
