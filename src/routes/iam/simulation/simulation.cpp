// SimulatePrincipalPolicy, SimulateCustomPolicy and the two context-key listings, with the
// paging the simulation replies share.
#include "routes/iam/simulation/simulation.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "models/decimal.hpp"
#include "services/glob/glob.hpp"
#include "services/iam/components.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/simulation/principal.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::routes::iam::simulation {

namespace {

using services::policy::Decision;
using services::policy::PolicyDocument;
using services::policy::PolicyEvaluator;

// Matching is exact and case-sensitive, so "String" is refused where "string" passes. The type is
// a check on the request only: context_entries stores the values and drops the type.
constexpr std::array<std::string_view, 12> context_key_types = {
    "string", "stringList", "numeric", "numericList", "boolean", "booleanList",
    "ip",     "ipList",     "binary",  "binaryList",  "date",    "dateList"};

// The members of a numbered policy list, each read once, named "<list>.<position>".
std::vector<PolicyDocument> input_policies(const QueryParams& params, std::string_view list) {
    std::vector<PolicyDocument> out;
    auto texts = params.list(list);
    out.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Positions count from 1, so the second entry of PolicyInputList becomes
        // "PolicyInputList.2". result_node later writes that name as SourcePolicyId, which is how
        // a reader of the reply finds the policy that matched.
        out.push_back(PolicyDocument::compiled(std::string(list) + "." + std::to_string(i + 1),
                                               std::move(texts[i])));
    }
    return out;
}

// The context of ContextEntries.N, each entry checked in turn; a later entry of the same key
// replaces an earlier one.
services::policy::Context context_entries(const QueryParams& params) {
    services::policy::Context context;
    for (const QueryParams& entry : params.nested("ContextEntries")) {
        // Not const, unlike the type below, because the name is moved into the map key once the
        // entry has passed its checks.
        auto name = entry.get("ContextKeyName");
        if (!name) throw AwsError::missing_parameter("ContextKeyName");
        const auto type = entry.get("ContextKeyType");
        if (!type) throw AwsError::missing_parameter("ContextKeyType");
        if (std::find(context_key_types.begin(), context_key_types.end(), *type) ==
            context_key_types.end()) {
            throw AwsError::client("InvalidInput", "Invalid context key type");
        }
        auto values = entry.list("ContextKeyValues");
        if (values.empty()) throw AwsError::missing_parameter("ContextKeyValues");
        // Assignment through operator[] gives the replacement rule: entries "bob" then "alice" for
        // aws:username leave just "alice". insert or emplace would keep the first entry instead.
        context[std::move(*name)] = std::move(values);
    }
    return context;
}

XmlNode position_node(std::string name) {
    return std::move(XmlNode(std::move(name)).text("Line", 1)).text("Column", 1);
}

// The result over several resources: the strongest decision, every matched statement in
// resource order, the union of the missing keys, the first resource's boundary outcome.
EvaluationResult combined(const std::vector<EvaluationResult>& results) {
    EvaluationResult out;
    // Allowed is the weakest value here, so any denial can replace it. An empty input would stay
    // Allowed, which simulate avoids by evaluating at least the resource "*".
    out.decision = Decision::Allowed;
    for (const auto& result : results) {
        // An explicit deny replaces whatever is held, an implicit deny replaces only Allowed. Thus
        // ExplicitDeny followed by ImplicitDeny stays ExplicitDeny, and Allowed followed by
        // ImplicitDeny becomes ImplicitDeny.
        if (result.decision == Decision::ExplicitDeny ||
            (result.decision == Decision::ImplicitDeny && out.decision == Decision::Allowed)) {
            out.decision = result.decision;
        }
        // Nothing is deduplicated: a statement that matches on two resources appears twice in the
        // summary.
        out.matched_statements.insert(out.matched_statements.end(),
                                      result.matched_statements.begin(),
                                      result.matched_statements.end());
        out.missing_context_values.insert(result.missing_context_values.begin(),
                                          result.missing_context_values.end());
    }
    if (!results.empty()) out.boundary_allows = results.front().boundary_allows;
    return out;
}

}  // namespace

EvaluationRequest source(const IamComponents& iam, const QueryParams& params, bool principal_mode) {
    EvaluationRequest request;
    // Both input lists and CallerArn are in place before add_principal receives the request,
    // because the fallbacks to the principal's own boundary and to PolicySourceArn apply only
    // where the parameters gave nothing.
    request.identity_policies = input_policies(params, "PolicyInputList");
    request.boundary_policies = input_policies(params, "PermissionsBoundaryPolicyInputList");
    request.principal = params.get("CallerArn");
    if (principal_mode) {
        const auto source_arn = params.get("PolicySourceArn");
        if (!source_arn) throw AwsError::missing_parameter("PolicySourceArn");
        services::iam::simulation::add_principal(iam, *source_arn, request);
    } else if (request.identity_policies.empty()) {
        throw AwsError::missing_parameter("PolicyInputList");
    }
    if (auto resource_policy = params.get("ResourcePolicy")) {
        request.resource_policies.push_back(
            PolicyDocument::compiled("ResourcePolicy", std::move(*resource_policy)));
    }
    return request;
}

Nodes simulate(const IamComponents& iam, const QueryParams& params, bool principal_mode) {
    // The raw pairs are searched so that the mere presence of the parameter refuses the request,
    // even with an empty value.
    const auto& pairs = params.pairs();
    if (std::any_of(pairs.begin(), pairs.end(),
                    [](const auto& pair) { return pair.first == "ResourceHandlingOption"; })) {
        throw AwsError::client("InvalidInput", "EC2 scenario simulation is not implemented");
    }
    // Checked in both modes and before source, so PolicySourceArn does not stand in for CallerArn
    // when a resource policy is given.
    if (params.get("ResourcePolicy") && !params.get("CallerArn")) {
        throw AwsError::missing_parameter("CallerArn");
    }
    // Policies are compiled here, so a malformed document is reported ahead of a bad context
    // entry, a missing ActionNames or a bad MaxItems.
    auto request = source(iam, params, principal_mode);
    request.context = context_entries(params);
    // Must follow the assignment above, which replaces the whole context and would discard
    // anything name_principal had put there.
    services::iam::simulation::name_principal(request);
    const auto actions = params.list("ActionNames");
    if (actions.empty()) throw AwsError::missing_parameter("ActionNames");
    auto resources = params.list("ResourceArns");
    if (resources.empty()) resources.emplace_back("*");

    // The request is one value whose action and resource change: every policy stays read once.
    const PolicyEvaluator evaluator;
    Nodes members;
    members.reserve(actions.size());
    // One buffer serves every action. Each slot is overwritten before it is read, and the "*"
    // default guarantees at least one slot, so front() below is valid.
    std::vector<EvaluationResult> results(resources.size());
    for (const auto& action : actions) {
        request.action = action;
        for (std::size_t i = 0; i < resources.size(); ++i) {
            request.resource = resources[i];
            results[i] = evaluator.evaluate(request);
        }
        // With one resource the request still holds it from the loop, so the member names that
        // resource and carries no ResourceSpecificResults.
        if (resources.size() == 1) {
            members.push_back(result_node(request, results.front()));
            continue;
        }
        // The summary over several resources is reported under "*". The next action's loop sets
        // the resource again before evaluating.
        request.resource = "*";
        auto member = result_node(request, combined(results));
        Nodes specific;
        specific.reserve(resources.size());
        for (std::size_t i = 0; i < resources.size(); ++i) {
            specific.push_back(
                std::move(XmlNode("member").text("EvalResourceName", resources[i]))
                    .text("EvalResourceDecision",
                          std::string(services::policy::to_string(results[i].decision))));
        }
        member.add_child(XmlNode::list("ResourceSpecificResults", "member", std::move(specific)));
        members.push_back(std::move(member));
    }
    // Paging comes last, after every action has been evaluated. A small MaxItems shortens the
    // reply but not the work, and an evaluation error wins over a paging error.
    return page_named(params, "EvaluationResults", std::move(members));
}

Nodes context_keys(const IamComponents& iam, const QueryParams& params, bool principal_mode) {
    // Reusing source gives the listings the same required parameters and policy errors as the
    // simulations, but the rule that ResourcePolicy needs CallerArn lives in simulate and does not
    // apply here.
    auto request = source(iam, params, principal_mode);
    auto policies = std::move(request.identity_policies);
    // The three lists become one so that a key used in several policies is seen in a single call.
    // Moving is fine because the request is local and not read again.
    for (auto* more : {&request.boundary_policies, &request.resource_policies}) {
        policies.insert(policies.end(), std::make_move_iterator(more->begin()),
                        std::make_move_iterator(more->end()));
    }
    Nodes keys;
    for (const auto& key : services::policy::document::context_keys(policies)) {
        keys.push_back(XmlNode::leaf("member", key));
    }
    return {XmlNode::list("ContextKeyNames", "member", std::move(keys))};
}

XmlNode result_node(const EvaluationRequest& request, const EvaluationResult& result) {
    XmlNode member("member");
    member.add_text("EvalActionName", request.action)
        .add_text("EvalResourceName", request.resource)
        .add_text("EvalDecision", std::string(services::policy::to_string(result.decision)));
    Nodes matched;
    matched.reserve(result.matched_statements.size());
    // A list without entries is still written as an empty element, here and for
    // MissingContextValues below.
    for (const auto& statement : result.matched_statements) {
        matched.push_back(std::move(XmlNode("member").text("SourcePolicyId", statement.source))
                              .text("SourcePolicyType", "IAM Policy")
                              .child(position_node("StartPosition"))
                              .child(position_node("EndPosition")));
    }
    member.add_child(XmlNode::list("MatchedStatements", "member", std::move(matched)));
    Nodes missing;
    for (const auto& key : result.missing_context_values) {
        missing.push_back(XmlNode::leaf("member", key));
    }
    member.add_child(XmlNode::list("MissingContextValues", "member", std::move(missing)));
    // Tests whether an outcome exists, not whether it is true: a boundary that refuses still
    // writes the element, with "false".
    if (result.boundary_allows) {
        member.add_child(XmlNode("PermissionsBoundaryDecisionDetail")
                             .text("AllowedByPermissionsBoundary", *result.boundary_allows));
    }
    return member;
}

std::size_t marker_offset(std::string_view marker, std::size_t count) {
    const auto offset = models::decimal::parse_unsigned(marker);
    // An offset equal to count is accepted and gives an empty last page; with 3 results, "3"
    // passes and "4" is refused. The bound also keeps the subtraction in page_named from wrapping.
    if (!offset || *offset > count) {
        throw AwsError::client("InvalidInput", "Invalid simulation marker");
    }
    return *offset;
}

Nodes page_named(const QueryParams& params, std::string list_name, Nodes nodes) {
    const auto max_items = params.integer("MaxItems").value_or(100);
    // The range check makes the later cast to size_t lossless, and it runs before the marker is
    // looked at.
    if (max_items < 1 || max_items > 1000) {
        throw AwsError::invalid_parameter("MaxItems", "Expected 1..1000");
    }
    const auto marker = params.get("Marker");
    const std::size_t offset = marker ? marker_offset(*marker, nodes.size()) : 0;
    const std::size_t limit = static_cast<std::size_t>(max_items);
    // The limit is capped by what remains, so end cannot pass the list. With 3 nodes, MaxItems 2
    // and Marker 2, end is 2 + min(2, 1) = 3 and nothing follows.
    const std::size_t end = offset + std::min(limit, nodes.size() - offset);
    const bool truncated = end < nodes.size();
    Nodes page(std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(offset)),
               std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(end)));
    // The next marker is end itself, the offset of the first node not sent, so feeding it back
    // continues without a gap or a repeat.
    return page_nodes(std::move(list_name), std::move(page),
                      truncated ? std::optional(std::to_string(end)) : std::nullopt);
}

bool namespace_match(std::string_view pattern, std::string_view name) {
    // Folds A to Z by hand, so the result does not depend on the locale and other bytes, including
    // the wildcards, pass unchanged.
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    };
    return services::glob::glob(lower(pattern), lower(name));
}

namespace {

// The handler signature has no place for the mode, so it is a template argument and each mode
// becomes a function of its own for the table.
template <bool principal_mode>
Nodes simulation(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return simulate(iam, params, principal_mode);
}

template <bool principal_mode>
Nodes keys(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return context_keys(iam, params, principal_mode);
}

Nodes granting(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return service_access(iam, params);
}

// The false instances serve the Custom actions and the true ones the Principal actions; swapping
// them would change which parameter is demanded.
constexpr auto table = models::operation_table::table<Operation>({
    {"GetContextKeysForCustomPolicy", true, keys<false>},
    {"GetContextKeysForPrincipalPolicy", true, keys<true>},
    {"ListPoliciesGrantingServiceAccess", true, granting},
    {"SimulateCustomPolicy", true, simulation<false>},
    {"SimulatePrincipalPolicy", true, simulation<true>},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

// The handlers ignore their Caller argument, so no_caller is enough. An action outside the table
// yields an empty Outcome rather than an error.
Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    return answer(table, iam, action, params, no_caller);
}

}  // namespace quoravin::routes::iam::simulation
